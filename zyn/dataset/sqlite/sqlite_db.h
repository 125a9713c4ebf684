/*
** What the SQLite engine's readers and writers share: one open database file per path
** (the step's readers and its writer of a file use the same connection, so a step never
** waits for itself), the reason of a failure with the bounded wait said for a lock,
** statements that finalize themselves, and finding a table or view by name.
*/
#ifndef ZYN_DATASET_SQLITE_DB_H
#define ZYN_DATASET_SQLITE_DB_H

#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../engine.h"

namespace zyn {

/* One open database file, shared by the step's readers and writer of it. A worker
   forked to read a part opens its own: a connection is never used, nor closed, by a
   process other than the one that opened it. */
struct SqliteDb {
    sqlite3 *db = nullptr;
    std::string path;
    pid_t pid = 0;
    ~SqliteDb()
    {
        if (db != nullptr && pid == ::getpid()) sqlite3_close_v2(db);
    }
};

/* The connection of the file; `create` makes a missing file (writing), else a missing
   file is an error. Null with *error (naming `where`) when it cannot be opened; for
   reading, null with *error empty when it could not be opened before in this step
   (database_unreachable). */
std::shared_ptr<SqliteDb> connect(const std::string &path, bool create, const std::string &where, std::string *error);

/* The reason of the last failure on db, with the wait said for a lock. */
std::string reason(sqlite3 *db, int rc);

struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt() = default;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    ~Stmt() { reset(); }
    void reset()
    {
        if (s != nullptr) sqlite3_finalize(s);
        s = nullptr;
    }
    int prepare(sqlite3 *db, const std::string &sql)
    {
        reset();
        return sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
    }
};

/* The table or view named `table` (without regard to case): its name as stored and
   whether it is a view; false when there is none. */

/* The table or view named `table` (without regard to case): its name as stored and
   whether it is a view; false when there is none (*rc: SQLITE_OK) or on a failure. */
bool find_member(sqlite3 *db, const std::string &table, std::string *name, bool *view, int *rc);

/* An input member of the file: the table or view described; null with *error. */
std::unique_ptr<InputTable> open_sqlite_input(std::shared_ptr<SqliteDb> db, const std::string &where,
                                              const std::string &table, std::string *error);
/* A writer of table `table` of the file at `path`, connecting when it begins. */
std::unique_ptr<TableWriter> make_sqlite_writer(const std::string &path, const std::string &table,
                                                const std::string &where);

}  // namespace zyn

#endif
