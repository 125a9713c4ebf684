/*
** What the CSV engine learns about a file by reading it whole: the kind and longest
** value of every column (for a member without a schema, or a character field whose
** schema gives no length) and its row count. Both are remembered per file (its device
** and inode), size and time stamp, so a member opened again in the same process is not
** read again.
*/
#ifndef ZYN_DATASET_CSV_INFER_H
#define ZYN_DATASET_CSV_INFER_H

#include <cstdint>
#include <string>
#include <vector>

#include "../value_text.h"

namespace zyn {

struct Inferred {
    std::vector<uint32_t> max_len;      /* per column: longest value in bytes          */
    std::vector<ValueKind> kind;        /* per column: inferred kind                   */
    int64_t rows = 0;
};

/* What one full pass over the CSV open as `fd` finds (`where` names the member in
   messages); nullptr with *error when the file cannot be examined or read, or a row is
   malformed. The caches know a file by its identity, size and time stamp. */
const Inferred *inferred_for(int fd, const std::string &where, std::string *error);

/* The data rows of the CSV open as `fd`, counted without parsing fields; -1 with *error. */
int64_t counted_rows(int fd, const std::string &where, std::string *error);

}  // namespace zyn

#endif
