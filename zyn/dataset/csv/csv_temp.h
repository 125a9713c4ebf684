/*
** Temporary files beside a member's final files: created under a name that tells which
** process on which machine writes it, removed unless renamed into place, and swept up
** when their writer has died.
*/
#ifndef ZYN_DATASET_CSV_TEMP_H
#define ZYN_DATASET_CSV_TEMP_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace zyn {

/* This machine's name as it appears in temporary names (letters, digits and '-'), and
   `<pid>@<host>` of this process. */
const std::string &temp_host_tag();
std::string temp_owner_tag();

/* A temporary file beside the final one; removed unless renamed into place. */
struct TempFile {
    std::string path;
    int fd = -1;
    int stop_slot = -1;   /* its entry among the files a stop signal removes */

    bool create(const std::string &final_path, std::string *error);
    bool write_all(const char *p, size_t n, std::string *error);
    /* Asks the kernel to start writing out what was written so far, without waiting:
       the fsync of finish then has little left to wait for. A hint; nothing fails. */
    void start_writeback();
    /* Flushes to disk, gives the final file's mode, closes. */
    bool finish(mode_t mode, std::string *error);
    void remove();
    ~TempFile() { remove(); }
};

/* Removes the temporaries of these files (names in `folder`) whose writing process no
   longer exists; those of live processes, of other machines and of other files stay. */
void remove_stale_temporaries(const std::string &folder, const std::vector<std::string> &file_names);

}  // namespace zyn

#endif
