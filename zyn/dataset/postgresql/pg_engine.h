/*
** The PostgreSQL storage engine: a library assigned to `postgresql://...`,
** `postgres://...` or `pg:CONNINFO` has as members the tables and views of the
** connection's search path, found without regard to case; a quoted 'LIB:schema.table'
** names one in any schema. Column types give the variables; rows stream through
** COPY ... TO STDOUT in the member's own order. A new member is written through
** COPY ... FROM STDIN into a new table that, at commit, takes the old one's place in the
** same transaction. Passwords never appear in a message.
*/
#ifndef ZYN_DATASET_PG_ENGINE_H
#define ZYN_DATASET_PG_ENGINE_H

#include "../engine.h"

namespace zyn {

StorageEngine &pg_engine();

}  // namespace zyn

#endif
