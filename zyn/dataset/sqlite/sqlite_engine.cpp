/*
** The SQLite engine (see sqlite_engine.h): which locations it serves and how a member
** is opened; the reading is in sqlite_read.cpp, the writing in sqlite_write.cpp, the
** shared connections in sqlite_db.cpp.
*/
#include "sqlite_engine.h"

#include <filesystem>

#include "../../core/text.h"
#include "../db_library.h"
#include "sqlite_db.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

std::string where_text(const Location &loc, const DbTarget &t)
{
    if (!loc.path.empty()) return "Data set " + loc.display;
    return "Data set " + loc.display + " (" + fs::path(t.address).filename().string() + ")";
}

class SqliteEngine final : public StorageEngine {
public:
    const char *name() const override { return "SQLite"; }

    bool serves(const Location &loc) const override { return database_target(loc, DbKind::sqlite).has_value(); }

    /* The database file holds every member of the library. */
    std::vector<std::string> member_files(const Location &loc) const override
    {
        auto t = database_target(loc, DbKind::sqlite);
        if (!t) return {};
        return {t->address};
    }

    bool has_member(const Location &loc) const override
    {
        auto t = database_target(loc, DbKind::sqlite);
        if (!t) return false;
        std::string err, name;
        auto db = connect(t->address, false, "", &err);
        bool view;
        int rc;
        return db && find_member(db->db, t->table, &name, &view, &rc);
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        auto t = database_target(loc, DbKind::sqlite);
        if (!t) {
            *error = "Data set " + loc.display + " is not in an SQLite database.";
            return nullptr;
        }
        std::string where = where_text(loc, *t);
        auto db = connect(t->address, false, where, error);
        if (!db) return nullptr;
        return open_sqlite_input(std::move(db), where, t->table, error);
    }

    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        auto t = database_target(loc, DbKind::sqlite);
        if (!t) {
            *error = "Data set " + loc.display + " is not in an SQLite database.";
            return nullptr;
        }
        std::string where = where_text(loc, *t);
        std::error_code ec;
        fs::path folder = fs::path(t->address).parent_path();
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            *error = where + ": the folder " + folder.string() + " of the database file does not exist.";
            return nullptr;
        }
        /* members are written under the lower-case name, as CSV files are; a quoted
           name keeps its case (an existing table keeps its own name either way) */
        std::string table = loc.path.empty() ? lower(t->table) : t->table;
        return make_sqlite_writer(t->address, table, where);
    }
};

}  // namespace

StorageEngine &sqlite_engine()
{
    static SqliteEngine e;
    return e;
}

}  // namespace zyn
