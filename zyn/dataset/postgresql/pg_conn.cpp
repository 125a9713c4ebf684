/*
** PostgreSQL connections and the catalog lookup (see pg_conn.h).
*/
#include "pg_conn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../db_library.h"

namespace zyn {

namespace {

// Opens server sessions, looks up tables and views, and turns failures into one masked line of
// text. PgConn::open first asks whether the database was already noted as unreachable; connect
// then checks the connection text, keeps its password, connects and sends the session settings.
// The password has to be stored before the first attempt, because both forms of reason pass their
// text through mask, which works on password_. find_relation needs such an open connection and
// fills a Relation, which qualified turns into SQL.
constexpr const char *CONNECT_TIMEOUT_S = "10";

// Trailing blanks and full stops go too, so callers can add their own punctuation: 'no such
// role.' and a newline become 'no such role'. Line breaks turn into blanks first, so the trailing
// loop removes them as well.
std::string one_line(std::string s)
{
    for (char &c : s)
        if (c == '\n' || c == '\t') c = ' ';
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    std::string out;
    for (char c : s)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    return out;
}

}  // namespace

bool PgConn::open(const std::string &conninfo, const std::string &where, std::string *error)
{
    if (database_unreachable(conninfo)) {
        error->clear();
        return false;
    }
    bool ok = connect(conninfo, where, error);
    if (!ok) note_database_unreachable(conninfo);
    return ok;
}

bool PgConn::connect(const std::string &conninfo, const std::string &where, std::string *error)
{
    char *perr = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), &perr);
    // password_ is not filled yet, so mask has no password to look for; the parser's message goes
    // through mask_connection_text instead.
    if (opts == nullptr) {
        /* libpq names the parameter or the place it could not read */
        std::string why = perr != nullptr ? mask_connection_text(one_line(perr)) : std::string();
        PQfreemem(perr);
        *error = where + ": the connection text of the library is not valid" + (why.empty() ? "" : " (" + why + ")") +
                 "; write it as postgresql://user@host:port/database?param=value or as settings such as "
                 "host=... dbname=..., with the parameters libpq knows (host, port, dbname, user, password, "
                 "sslmode, options, ...)";
        return false;
    }
    for (PQconninfoOption *o = opts; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password_ = o->val;
    PQconninfoFree(opts);
    /* later settings win: the connection text's own timeout and name come after ours */
    const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char *vals[] = {CONNECT_TIMEOUT_S, "zyn", conninfo.c_str(), nullptr};
    // The 1 lets libpq expand dbname as a whole connection string or URI, so a connect_timeout=3
    // in it replaces the 10 above.
    c_ = PQconnectdbParams(keys, vals, 1);
    if (c_ == nullptr || PQstatus(c_) != CONNECTION_OK) {
        auto part = [](const char *p) { return p != nullptr && *p != '\0' ? std::string(p) : std::string("(default)"); };
        *error = where + ": cannot connect to the PostgreSQL server at host " + part(c_ ? PQhost(c_) : nullptr) +
                 ", port " + part(c_ ? PQport(c_) : nullptr) + ", database " + part(c_ ? PQdb(c_) : nullptr) +
                 ": " + reason() + ".";
        // Only after the message is built: reason, PQhost, PQport and PQdb read from c_.
        close();
        return false;
    }
    /* notices are the server's remarks on our own statements: not for the user */
    PQsetNoticeProcessor(c_, [](void *, const char *) {}, nullptr);
    // With synchronize_seqscans on, a scan of a large table may start in its middle, and the row
    // order could vary between reads. A lock_timeout without a unit is in milliseconds.
    std::string set = "SET synchronize_seqscans = off; SET client_min_messages = warning; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD';"
                      " SET extra_float_digits = 1; SET client_encoding = 'UTF8'; SET lock_timeout = " +
                      std::to_string(std::max(lock_wait_ms(), 1)) + ";";   /* 0 would wait for ever */
    if (!exec(set, error)) {
        *error = where + ": the session cannot be set up: " + *error + ".";
        return false;
    }
    return true;
}

std::string PgConn::reason() const
{
    std::string t = c_ != nullptr ? std::string(PQerrorMessage(c_)) : std::string("out of memory");
    if (t.empty()) t = "no reason given";
    return mask(one_line(t));
}

std::string PgConn::reason(const PGresult *r, bool hint) const
{
    const char *primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primary == nullptr) return reason();
    std::string t = primary;
    // one_line drops the detail's full stop before the bracket closes: 'Key (id)=(1) already
    // exists.' is added as '(Key (id)=(1) already exists)'.
    if (const char *d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) t += " (" + one_line(d) + ")";
    if (const char *h = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT); h != nullptr && hint) t += "; " + one_line(h);
    if (PQstatus(c_) != CONNECTION_OK) t += "; the connection to the server was lost";
    return mask(one_line(t));
}

std::string PgConn::mask(const std::string &t) const { return mask_secret(t, password_); }

bool PgConn::exec(const std::string &sql, std::string *error, bool hint)
{
    Result r(PQexec(c_, sql.c_str()));
    if (r.status() == PGRES_COMMAND_OK || r.status() == PGRES_TUPLES_OK) return true;
    *error = reason(r.r, hint);
    return false;
}

// The caller owns the result and must clear it, as Result does. No parameter types are sent, so
// the server infers them unless the statement casts, as in $2::text.
PGresult *PgConn::query(const std::string &sql, std::initializer_list<const char *> params)
{
    std::vector<const char *> p(params);
    return PQexecParams(c_, sql.c_str(), int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
}

/* The table or view `table` ("schema.table" when `qualified`): an exact match first,
   else one that differs in case; the search path in its order. 0 found, 1 none, 2 an
   error (*error), 3 ambiguous (*error). */
int find_relation(PgConn &c, const std::string &table, bool qualified, Relation *out, std::string *error)
{
    std::string schema, name = table;
    size_t dot = table.find('.');
    // Only the first dot divides: a.b.c is name b.c in schema a. Unqualified, the dot stays part
    // of the name.
    if (qualified && dot != std::string::npos) {
        schema = table.substr(0, dot);
        name = table.substr(dot + 1);
    }
    // False sorts before true, so the exact spelling comes first, then the earlier schema of the
    // search path. A null $2 selects the search path; otherwise the named schema is searched,
    // without regard to case.
    Result r(c.query(
        "SELECT n.nspname, c.relname, c.oid::text, c.relkind IN ('v', 'm') FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') AND lower(c.relname) = lower($1) "
        "AND CASE WHEN $2::text IS NULL THEN n.nspname = ANY (current_schemas(false)) "
        "ELSE n.nspname = $2 OR lower(n.nspname) = lower($2) END "
        "ORDER BY c.relname <> $1, array_position(current_schemas(false), n.nspname), n.nspname <> $2",
        {name.c_str(), schema.empty() ? nullptr : schema.c_str()}));
    if (r.status() != PGRES_TUPLES_OK) {
        *error = c.reason(r.r);
        return 2;
    }
    int n = PQntuples(r.r);
    if (n == 0) return 1;
    auto at = [&](int row, int col) { return std::string(PQgetvalue(r.r, row, col)); };
    bool exact = at(0, 1) == name;
    // For orders, Orders and ORDERS in one schema are ambiguous; if they are in different schemas
    // the first row wins. An exact match sorts to row 0 and needs no choice.
    if (!exact && n > 1 && at(1, 0) == at(0, 0)) {
        *error = "both " + at(0, 1) + " and " + at(1, 1) + " match in schema " + at(0, 0) +
                 "; name the one meant exactly in a quoted name";
        return 3;
    }
    *out = {at(0, 0), at(0, 1), at(0, 2), at(0, 3) == "t"};
    return 0;
}

std::string qualified(const Relation &r) { return quote_identifier(r.schema) + "." + quote_identifier(r.name); }

}  // namespace zyn
