/*
** The spool files of database outputs written in parts: what a worker's writer puts in
** its part's unnamed file and the step's writer reads back, for each engine the form
** that is cheapest to hand on. SQLite: a run of chunks, each a whole database image
** holding one table of the part's rows; PostgreSQL: one head, then the rows as COPY
** text. Both are read with the bounded reads below; a file that does not hold what its
** head says is an error, never a short table.
*/
#ifndef ZYN_DATASET_DB_SPOOL_H
#define ZYN_DATASET_DB_SPOOL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zyn {

/* SQLite: one chunk of a part, followed by its image.
     OFFSET SIZE DESCRIPTION
     0      4    magic, SQLITE_CHUNK_MAGIC
     4      4    zero
     8      8    bytes of the database image that follows
     16     8    rows of the image's one table                                     */
struct SqliteSpoolChunk {
    uint32_t magic;
    uint32_t reserved;
    uint64_t image_bytes;
    uint64_t rows;
};
static_assert(offsetof(SqliteSpoolChunk, magic) == 0 && offsetof(SqliteSpoolChunk, reserved) == 4);
static_assert(offsetof(SqliteSpoolChunk, image_bytes) == 8 && offsetof(SqliteSpoolChunk, rows) == 16);
static_assert(sizeof(SqliteSpoolChunk) == 24);
inline constexpr uint32_t SQLITE_CHUNK_MAGIC = 0x5053515a;   /* "ZQSP" */

/* PostgreSQL: the head of a part's spool, then a bit per column (bit c % 8 of byte
   c / 8: the part met a fraction in that numeric column), then the COPY text rows.
     OFFSET SIZE DESCRIPTION
     0      4    magic, PG_SPOOL_MAGIC
     4      4    columns
     8      8    bytes of COPY text after the head and its bits
     16     (columns + 7) / 8   the bits                                           */
struct PgSpoolHead {
    uint32_t magic;
    uint32_t columns;
    uint64_t text_bytes;
};
static_assert(offsetof(PgSpoolHead, magic) == 0 && offsetof(PgSpoolHead, columns) == 4);
static_assert(offsetof(PgSpoolHead, text_bytes) == 8 && sizeof(PgSpoolHead) == 16);
inline constexpr uint32_t PG_SPOOL_MAGIC = 0x5047505a;   /* "ZPGP" */

/* Reads exactly n bytes at offset; false on a failure (errno) or a short file
   (errno 0). */
inline bool pread_fully(int fd, void *to, size_t n, int64_t offset)
{
    char *p = static_cast<char *>(to);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = 0;
            return false;
        }
        p += r;
        n -= size_t(r);
        offset += r;
    }
    return true;
}

}  // namespace zyn

#endif
