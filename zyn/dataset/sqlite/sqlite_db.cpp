/*
** Open SQLite database files (see sqlite_db.h).
*/
#include "sqlite_db.h"

#include <cstring>
#include <filesystem>
#include <map>

#include "../db_library.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::weak_ptr<SqliteDb>> &connections()
{
    static std::map<std::string, std::weak_ptr<SqliteDb>> m;
    return m;
}

/* The reason of the last failure on db, with the wait said for a lock. */

}  // namespace

std::string reason(sqlite3 *db, int rc)
{
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "the database is locked by another connection (waited " + lock_wait_text() +
               "; the LOCKWAIT setting gives the seconds to wait)";
    return db != nullptr ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}


std::shared_ptr<SqliteDb> connect(const std::string &path, bool create, const std::string &where, std::string *error)
{
    auto &m = connections();
    auto it = m.find(path);
    if (it != m.end())
        if (auto c = it->second.lock(); c && c->pid == ::getpid()) return c;
    /* a writer says its own reason: it begins only in a step that reached its inputs */
    if (!create && database_unreachable(path)) {
        error->clear();
        return nullptr;
    }
    std::error_code ec;
    if (!create && !fs::exists(path, ec)) {
        *error = where + ": the database file " + path + " does not exist.";
        note_database_unreachable(path);
        return nullptr;
    }
    auto c = std::make_shared<SqliteDb>();
    c->path = path;
    c->pid = ::getpid();
    int rc = sqlite3_open_v2(path.c_str(), &c->db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(c->db, 1);
        sqlite3_busy_timeout(c->db, lock_wait_ms());
        /* a file that is not a database says so at its first read */
        rc = sqlite3_exec(c->db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        *error = where + ": the database file " + path + " cannot be opened: " + reason(c->db, rc) + ".";
        note_database_unreachable(path);
        return nullptr;
    }
    m[path] = c;
    return c;
}


bool find_member(sqlite3 *db, const std::string &table, std::string *name, bool *view, int *rc)
{
    Stmt st;
    *rc = st.prepare(db, "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 "
                         "COLLATE NOCASE ORDER BY type");
    if (*rc != SQLITE_OK) return false;
    sqlite3_bind_text(st.s, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
    *rc = sqlite3_step(st.s);
    if (*rc != SQLITE_ROW) {
        if (*rc == SQLITE_DONE) *rc = SQLITE_OK;
        return false;
    }
    *name = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 0));
    *view = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1)), "view") == 0;
    *rc = SQLITE_OK;
    return true;
}

/* What a declared column type makes of the variable. */

}  // namespace zyn
