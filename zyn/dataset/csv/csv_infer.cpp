/*
** Inference over a whole CSV file and the per-file caches (see csv_infer.h). A column is
** a number when every non-blank value is a number written as the number's own text
** (the text it is written back as) or padded with zeros after its decimals in one way
** throughout the column (80.0 of a float writer, 2.50 of a fixed-decimals one: see
** ColumnGuess), else a date or date-time when every non-blank value is, else a
** character column; a column of blanks only is a number (of missing values), but every
** column of a file that holds a header alone is character: no value says that it holds
** numbers, and a numeric ID or TARGET would draw a warning for nothing. Texts such as
** 00101, +5, 1e3 or .5 are numbers too, but as numbers they would come back as other
** texts (101, 5, 1000, 0.5): codes written that way stay character, so that they match
** the same texts elsewhere and are written back as they were.
*/
#include "csv_infer.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <tuple>

#include "csv_engine.h"
#include "csv_messages.h"
#include "csv_scan.h"
#include "../value_text.h"

namespace zyn {

namespace {

struct FileKey {
    uint64_t dev, ino;
    int64_t size;
    int64_t mtime_ns;
    bool operator<(const FileKey &o) const
    {
        return std::tie(dev, ino, size, mtime_ns) < std::tie(o.dev, o.ino, o.size, o.mtime_ns);
    }
};

std::map<FileKey, Inferred> &inferred_cache()
{
    static std::map<FileKey, Inferred> c;
    return c;
}
std::map<FileKey, int64_t> &count_cache()
{
    static std::map<FileKey, int64_t> c;
    return c;
}

bool file_key(int fd, FileKey *key)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    key->dev = uint64_t(st.st_dev);
    key->ino = uint64_t(st.st_ino);
    key->size = int64_t(st.st_size);
    key->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

std::string cannot_examine(const std::string &where)
{
    return where + ": the file cannot be examined: " + std::strerror(errno) + ".";
}

/* One full pass: kinds and longest values of every column, and the row count. */
bool infer_file(int fd, const std::string &where, Inferred *out, std::string *error)
{
    CsvScanner sc;
    if (!sc.open_fd(fd, error)) {
        *error = where + ": the file cannot be opened: " + *error + ".";
        return false;
    }
    if (!sc.next()) {
        *error = sc.error() != CsvError::none ? scan_error_at_open(where, sc)
                                              : where + ": the file is empty: it has no header row.";
        return false;
    }
    uint32_t columns = sc.field_count();
    std::vector<ColumnGuess> guess(columns);
    int64_t rows = 0;
    while (sc.next()) {
        if (sc.field_count() != columns) {
            *error = ragged_text(where, sc, columns);
            return false;
        }
        const CsvField *f = sc.fields();
        for (uint32_t c = 0; c < columns; ++c) guess[c].see(f[c].p, f[c].len);
        ++rows;
    }
    if (sc.error() != CsvError::none) {
        *error = scan_error_at_open(where, sc);
        return false;
    }
    out->rows = rows;
    out->kind.resize(columns);
    out->max_len.resize(columns);
    for (uint32_t c = 0; c < columns; ++c) {
        out->kind[c] = rows == 0 ? ValueKind::string : guess[c].kind();
        out->max_len[c] = guess[c].max_len;
    }
    return true;
}

}  // namespace

const Inferred *inferred_for(int fd, const std::string &where, std::string *error)
{
    FileKey key;
    if (!file_key(fd, &key)) {
        *error = cannot_examine(where);
        return nullptr;
    }
    auto it = inferred_cache().find(key);
    if (it != inferred_cache().end()) return &it->second;
    Inferred inf;
    if (!infer_file(fd, where, &inf, error)) return nullptr;
    count_cache()[key] = inf.rows;
    return &(inferred_cache()[key] = std::move(inf));
}

int64_t counted_rows(int fd, const std::string &where, std::string *error)
{
    FileKey key;
    if (!file_key(fd, &key)) {
        *error = cannot_examine(where);
        return -1;
    }
    auto it = count_cache().find(key);
    if (it != count_cache().end()) return it->second;
    std::string err;
    int64_t n = count_csv_rows(fd, &err);
    if (n < 0) {
        *error = where + ": the file cannot be read: " + err + ".";
        return -1;
    }
    count_cache()[key] = n;
    return n;
}

void clear_csv_cache()
{
    inferred_cache().clear();
    count_cache().clear();
}

}  // namespace zyn
