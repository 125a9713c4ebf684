/*
** The storage engines in the order the data set layer tries them: CSV first (it
** writes new members of folder libraries), then the engines that serve libraries of
** their own: memory stores and databases. A database engine left out of the build
** (ZYN_WITH_SQLITE, ZYN_WITH_POSTGRESQL) is stood in for by one that serves the same
** libraries and names refuses them, so that they never fall through to CSV.
*/
#include "csv/csv_engine.h"
#include "db_library.h"
#include "memory/memory_engine.h"
#if ZYN_WITH_POSTGRESQL
#include "postgresql/pg_engine.h"
#endif
#if ZYN_WITH_SQLITE
#include "sqlite/sqlite_engine.h"
#endif

namespace zyn {

namespace {

/* Serves the locations of a database kind this build has no engine for, and opens none. */
class MissingEngine final : public StorageEngine {
public:
    explicit MissingEngine(DbKind kind) : kind_(kind) {}
    const char *name() const override { return kind_ == DbKind::sqlite ? "sqlite" : "postgresql"; }
    bool serves(const Location &loc) const override { return database_target(loc, kind_).has_value(); }
    bool has_member(const Location &loc) const override { return serves(loc); }
    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        *error = loc.display + ": " + engine_missing(kind_);
        return nullptr;
    }
    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        *error = loc.display + ": " + engine_missing(kind_);
        return nullptr;
    }

private:
    DbKind kind_;
};

#if !ZYN_WITH_SQLITE
StorageEngine &sqlite_engine()
{
    static MissingEngine e(DbKind::sqlite);
    return e;
}
#endif
#if !ZYN_WITH_POSTGRESQL
StorageEngine &pg_engine()
{
    static MissingEngine e(DbKind::postgres);
    return e;
}
#endif

}  // namespace

std::string engine_missing(DbKind kind)
{
    if (kind == DbKind::sqlite && !ZYN_WITH_SQLITE)
        return "this build of zyn lacks the SQLite engine (build it with -DZYN_WITH_SQLITE=ON)";
    if (kind == DbKind::postgres && !ZYN_WITH_POSTGRESQL)
        return "this build of zyn lacks the PostgreSQL engine (build it with -DZYN_WITH_POSTGRESQL=ON)";
    return {};
}

const std::vector<StorageEngine *> &storage_engines()
{
    static const std::vector<StorageEngine *> list = {&csv_engine(), &memory_engine(), &sqlite_engine(), &pg_engine()};
    return list;
}

}  // namespace zyn
