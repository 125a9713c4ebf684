/*
** The PostgreSQL engine (see pg_engine.h): which locations it serves and how a member is
** opened; the reading is in pg_read.cpp, the writing in pg_write.cpp, connections and
** the catalog lookup in pg_conn.cpp.
*/
#include "pg_engine.h"

#include "../../core/text.h"
#include "../db_library.h"
#include "pg_conn.h"

namespace zyn {

namespace {

std::string where_text(const Location &loc) { return "Data set " + loc.display; }


class PgEngine final : public StorageEngine {
public:
    const char *name() const override { return "PostgreSQL"; }

    bool serves(const Location &loc) const override { return database_target(loc, DbKind::postgres).has_value(); }

    bool has_member(const Location &loc) const override
    {
        auto t = database_target(loc, DbKind::postgres);
        if (!t) return false;
        PgConn c;
        std::string err;
        Relation r;
        return c.open(t->address, "", &err) && find_relation(c, t->table, !loc.path.empty(), &r, &err) == 0;
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        auto t = database_target(loc, DbKind::postgres);
        if (!t) {
            *error = "Data set " + loc.display + " is not in a PostgreSQL database.";
            return nullptr;
        }
        return open_pg_input(t->address, where_text(loc), t->table, !loc.path.empty(), error);
    }

    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        auto t = database_target(loc, DbKind::postgres);
        if (!t) {
            *error = "Data set " + loc.display + " is not in a PostgreSQL database.";
            return nullptr;
        }
        /* the server must be there when the step starts, not only when it ends */
        PgConn probe;
        if (!probe.open(t->address, where_text(loc), error)) return nullptr;
        std::string table = loc.path.empty() ? lower(t->table) : t->table;
        return make_pg_writer(t->address, table, !loc.path.empty(), where_text(loc));
    }
};


}  // namespace

StorageEngine &pg_engine()
{
    static PgEngine e;
    return e;
}

}  // namespace zyn
