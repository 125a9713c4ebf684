/*
** The storage engines in the order the data set layer tries them: CSV first (it
** writes new members of folder libraries), then the engines that serve libraries of
** their own: memory stores and databases.
*/
#include "csv/csv_engine.h"
#include "memory/memory_engine.h"
#include "postgresql/pg_engine.h"
#include "sqlite/sqlite_engine.h"

namespace zyn {

const std::vector<StorageEngine *> &storage_engines()
{
    static const std::vector<StorageEngine *> list = {&csv_engine(), &memory_engine(), &sqlite_engine(), &pg_engine()};
    return list;
}

}  // namespace zyn
