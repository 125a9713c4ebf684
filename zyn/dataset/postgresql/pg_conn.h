/*
** What the PostgreSQL engine's readers and writers share: a connection with fixed
** session settings whose every message has the password masked, results that clear
** themselves, and finding a table or view on the search path or in a schema.
*/
#ifndef ZYN_DATASET_PG_CONN_H
#define ZYN_DATASET_PG_CONN_H

#include <libpq-fe.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "../engine.h"

namespace zyn {

struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *p = nullptr) : r(p) {}
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result() { PQclear(r); }
    ExecStatusType status() const { return PQresultStatus(r); }
};

/* A connection with the session settings the engine relies on: UTC, ISO dates, shortest
   exact floats, UTF-8, no synchronized scans, lock_timeout of LOCKWAIT. */
class PgConn {
public:
    ~PgConn() { close(); }
    void close()
    {
        if (c_ != nullptr) PQfinish(c_);
        c_ = nullptr;
    }
    /* Connects; false with *error naming host, port and database, the password masked,
       or with *error empty when this step found the database unreachable before. */
    bool open(const std::string &conninfo, const std::string &where, std::string *error);
    PGconn *get() const { return c_; }
    /* The reason of the last failure on the connection, on one line, masked. */
    std::string reason() const;
    /* The server's message of a failed result, with its detail (and its hint unless
       the caller gives its own advice), masked. */
    std::string reason(const PGresult *r, bool hint = true) const;
    std::string mask(const std::string &t) const;
    /* Runs statements without parameters; false with *error. */
    bool exec(const std::string &sql, std::string *error, bool hint = true);
    /* A query with text parameters (null: SQL NULL). */
    PGresult *query(const std::string &sql, std::initializer_list<const char *> params);

private:
    bool connect(const std::string &conninfo, const std::string &where, std::string *error);

    PGconn *c_ = nullptr;
    std::string password_;
};

/* A member found in the catalog. */
struct Relation {
    std::string schema, name, oid;
    bool view = false;
};

/* The table or view `table` ("schema.table" when `qualified`): an exact match first,
   else one that differs in case; the search path in its order. 0 found, 1 none, 2 an
   error (*error), 3 ambiguous (*error). */
int find_relation(PgConn &c, const std::string &table, bool qualified, Relation *out, std::string *error);

/* "schema"."name" */
std::string qualified(const Relation &r);

/* An input member on the server: the table or view described; null with *error. */
std::unique_ptr<InputTable> open_pg_input(const std::string &conninfo, const std::string &where,
                                          const std::string &table, bool qualified_name, std::string *error);
/* A writer of `table` ("schema.table" when qualified_name), connecting when it begins. */
std::unique_ptr<TableWriter> make_pg_writer(const std::string &conninfo, const std::string &table,
                                            bool qualified_name, const std::string &where);

}  // namespace zyn

#endif
