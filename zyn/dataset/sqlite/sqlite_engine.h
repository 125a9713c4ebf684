/*
** The SQLite storage engine: a library assigned to a database file (`sqlite:PATH`, or a
** path ending in .db, .sqlite or .sqlite3) has the file's tables and views as members,
** found without regard to case; a quoted name 'shop.db:trans' names one directly.
** Declared column types give the variables (a column of no declared type is inferred
** as CSV columns are); rows stream in the member's own order. A new member is written
** into a new table inside one transaction that, on commit, drops the old table and
** renames the new one in its place.
*/
#ifndef ZYN_DATASET_SQLITE_ENGINE_H
#define ZYN_DATASET_SQLITE_ENGINE_H

#include "../engine.h"

namespace zyn {

StorageEngine &sqlite_engine();

}  // namespace zyn

#endif
