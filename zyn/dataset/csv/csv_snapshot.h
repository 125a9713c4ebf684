/*
** The files of one commit of a CSV member, opened together. A commit renames the schema
** and then the CSV, so a reader that opened the two at different moments could pair the
** new schema with the old rows. A snapshot holds the CSV open (every later read of the
** member, inference, counting and the rows of every part, goes through that open file)
** with the schema's text read, and is taken only when neither name changed nor a commit
** began while it was taken.
*/
#ifndef ZYN_DATASET_CSV_SNAPSHOT_H
#define ZYN_DATASET_CSV_SNAPSHOT_H

#include <string>

#include "csv_locate.h"

namespace zyn {

/* An open file descriptor, closed with its owner. */
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    OpenFile &operator=(OpenFile &&o) noexcept;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct MemberSnapshot {
    OpenFile csv;                  /* the CSV of one commit                              */
    bool schema_exists = false;    /* that commit has a schema ...                       */
    std::string schema_text;       /* ... and this is its text                           */
    std::string schema_error;      /* or why it could not be read ("cannot be read")     */
};

/* Takes the snapshot of the member's files; false with *error (naming `where`) when the
   CSV cannot be opened, or when its files changed at every one of many attempts. */
bool take_member_snapshot(const MemberFiles &files, const std::string &where, MemberSnapshot *out,
                          std::string *error);

}  // namespace zyn

#endif
