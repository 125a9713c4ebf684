/*
** The PostgreSQL engine (see pg_engine.h): connections with fixed session settings,
** finding a member on the search path, describing it from the catalog, streaming its
** rows with COPY TO STDOUT (dates and times converted to numbers by the server), and
** writing a new table with COPY FROM STDIN swapped in at commit. Every statement names
** its identifiers quoted and passes its values as parameters; every message from the
** server or the client library has the connection's password masked.
*/
#include "pg_engine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "../core/host_core.h"
#include "db_library.h"
#include "value_text.h"

namespace zyn {

namespace {

// A missing number is a quiet NaN: the reader stores it for SQL NULL, and the writer turns NaN
// back into \N.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();
constexpr double MAX_EXACT_WHOLE = 9007199254740992.0;   /* 2^53 */
constexpr size_t MAX_SHOWN_VALUE = 40;
// 1048576 bytes. Rows are gathered up to this size before they go to the client library, so that a
// small row does not cost a call of its own.
constexpr size_t COPY_BUFFER = size_t(1) << 20;
// The server's usual limit for a name, in bytes. A longer name would be cut by the server, so the
// temporary name is kept within it here.
constexpr size_t MAX_IDENTIFIER = 63;
constexpr const char *CONNECT_TIMEOUT_S = "10";

// The text of null character values and of columns that are not read. It is CELL_TEXT_SLACK bytes
// long, so code that reads that far past the start of an empty text stays inside the array.
alignas(16) constexpr char k_no_text[CELL_TEXT_SLACK] = {};

/* Type oids of the catalog. */
enum : Oid {
    // The server's built-in types have fixed numbers, so they can be compared without a catalog
    // lookup.
    OID_BOOL = 16, OID_INT8 = 20, OID_INT2 = 21, OID_INT4 = 23, OID_FLOAT4 = 700, OID_FLOAT8 = 701,
    OID_BPCHAR = 1042, OID_VARCHAR = 1043, OID_DATE = 1082, OID_TIME = 1083, OID_TIMESTAMP = 1114,
    OID_TIMESTAMPTZ = 1184, OID_NUMERIC = 1700,
};

// Changes ASCII letters alone and leaves the bytes of multi-byte characters as they are, whatever
// the locale of the process.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Makes a message fit inside a sentence. Breaks and tabs become spaces, trailing spaces and
// periods go because callers add their own period, and runs of spaces shrink to one: "FATAL:
// no\nentry.\n" becomes "FATAL: no entry".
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

// Keeps messages short: a value of 40 bytes is shown whole, one of 41 as its first 40 bytes and
// "...".
std::string shown_value(const char *p, size_t n)
{
    if (n <= MAX_SHOWN_VALUE) return std::string(p, n);
    return std::string(p, MAX_SHOWN_VALUE) + "...";
}

// Owns one result of the client library and frees it at the end of the scope. A null result is
// allowed: PQclear ignores it, and PQresultStatus reports it as a fatal error, so callers need no
// separate test.
struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *p = nullptr) : r(p) {}
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result() { PQclear(r); }
    ExecStatusType status() const { return PQresultStatus(r); }
};

/* A connection with the session settings the engine relies on. */
class PgConn {
public:
    ~PgConn() { close(); }
    // May be called repeatedly: the pointer is cleared, so the destructor does nothing after an
    // explicit close. A transaction still open is rolled back by the server.
    void close()
    {
        if (c_ != nullptr) PQfinish(c_);
        c_ = nullptr;
    }

    /* Connects; false with *error naming host and database, the password masked. */
    bool open(const std::string &conninfo, const std::string &where, std::string *error)
    {
        char *perr = nullptr;
        PQconninfoOption *opts = PQconninfoParse(conninfo.c_str(), &perr);
        if (opts == nullptr) {
            // The parser's own text is dropped, not shown: it may quote part of the connection
            // text, and password_ is not yet known for masking.
            PQfreemem(perr);
            *error = where + ": the connection text of the library is not valid; write it as "
                             "postgresql://user@host:port/database or as settings such as host=... dbname=...";
            return false;
        }
        // Taken before connecting, so that the reason of a failed connection is already masked.
        // The options returned by the parser are freed right after, hence the copy.
        for (PQconninfoOption *o = opts; o->keyword != nullptr; ++o)
            if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password_ = o->val;
        PQconninfoFree(opts);
        /* later settings win: the connection text's own timeout and name come after ours */
        const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char *vals[] = {CONNECT_TIMEOUT_S, "zyn", conninfo.c_str(), nullptr};
        // The last argument makes the library expand the value of dbname as a whole connection
        // text, either a URI or settings, instead of taking it as a plain database name.
        c_ = PQconnectdbParams(keys, vals, 1);
        if (c_ == nullptr || PQstatus(c_) != CONNECTION_OK) {
            // Host, port and database may be null or empty when the connection text leaves them
            // out; the message then says "(default)". The message is built before close(), because
            // both these names and reason() read from the connection.
            auto part = [](const char *p) { return p != nullptr && *p != '\0' ? std::string(p) : std::string("(default)"); };
            *error = where + ": cannot connect to the PostgreSQL server at host " + part(c_ ? PQhost(c_) : nullptr) +
                     ", port " + part(c_ ? PQport(c_) : nullptr) + ", database " + part(c_ ? PQdb(c_) : nullptr) +
                     ": " + reason() + ".";
            close();
            return false;
        }
        /* notices are the server's remarks on our own statements: not for the user */
        PQsetNoticeProcessor(c_, [](void *, const char *) {}, nullptr);
        // With synchronize_seqscans off, a sequential scan begins at the start of the table rather
        // than joining another scan midway, so repeated passes are not shifted against each other.
        // DateStyle fixes how date texts are understood, and lock_timeout turns a wait for another
        // session's lock into an error.
        std::string set = "SET synchronize_seqscans = off; SET client_min_messages = warning; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD';"
                          " SET extra_float_digits = 1; SET client_encoding = 'UTF8'; SET lock_timeout = " +
                          std::to_string(lock_wait_ms()) + ";";
        // All the settings go in one string. The server stops at the first that fails, and the
        // result is that of the last statement run, so one test covers them all.
        if (!exec(set, error)) {
            *error = where + ": the session cannot be set up: " + *error + ".";
            return false;
        }
        return true;
    }

    PGconn *get() const { return c_; }

    /* The reason of the last failure on the connection, on one line, masked. */
    std::string reason() const
    {
        std::string t = c_ != nullptr ? std::string(PQerrorMessage(c_)) : std::string("out of memory");
        if (t.empty()) t = "no reason given";
        return mask(one_line(t));
    }
    /* The server's message of a failed result, with its detail and hint. */
    std::string reason(const PGresult *r) const
    {
        // A result without a primary message, or no result at all, did not come from a server
        // error report; the connection's own message is used then.
        const char *primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        if (primary == nullptr) return reason();
        std::string t = primary;
        if (const char *d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) t += " (" + one_line(d) + ")";
        if (const char *h = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT)) t += "; " + one_line(h);
        // Tells a refused statement from a dead connection, since after the latter later
        // statements on this connection fail too.
        if (PQstatus(c_) != CONNECTION_OK) t += "; the connection to the server was lost";
        return mask(one_line(t));
    }
    std::string mask(const std::string &t) const { return mask_secret(t, password_); }

    // Runs statements whose rows are of no interest; the result is freed here. On failure *error
    // gets the masked reason without a closing period, for the caller to build its sentence
    // around.
    bool exec(const std::string &sql, std::string *error)
    {
        Result r(PQexec(c_, sql.c_str()));
        if (r.status() == PGRES_COMMAND_OK || r.status() == PGRES_TUPLES_OK) return true;
        *error = reason(r.r);
        return false;
    }

    /* A query with text parameters (null: SQL NULL). */
    PGresult *query(const std::string &sql, std::initializer_list<const char *> params)
    {
        // The array must live through the call, which receives plain pointers. No types are given,
        // so the server infers them from the statement, and the final 0 asks for text results. The
        // caller owns the result and wraps it in a Result.
        std::vector<const char *> p(params);
        return PQexecParams(c_, sql.c_str(), int(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
    }

private:
    PGconn *c_ = nullptr;
    std::string password_;
};

/* A member found in the catalog. */
struct Relation {
    std::string schema, name, oid;
    // True for materialized views too: the query sets it for relkind 'v' and 'm'. The writer
    // refuses to replace either.
    bool view = false;
};

/* The table or view `table` ("schema.table" when `qualified`): an exact match first,
   else one that differs in case; the search path in its order. 0 found, 1 none, 2 an
   error (*error), 3 ambiguous (*error). */
int find_relation(PgConn &c, const std::string &table, bool qualified, Relation *out, std::string *error)
{
    std::string schema, name = table;
    // Without `qualified` a dot is part of the name. With it the first dot divides: "a.b.c" is
    // schema "a" and table "b.c".
    size_t dot = table.find('.');
    if (qualified && dot != std::string::npos) {
        schema = table.substr(0, dot);
        name = table.substr(dot + 1);
    }
    // In the ordering false sorts before true, so names spelled exactly as asked come first, then
    // the schemas by their place on the search path, then an exactly spelled schema. A null second
    // parameter means no schema was given and selects the search path without the implicit system
    // schemas.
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
    // Ambiguous just when no name matches exactly and the two best rows share a schema, as Sales
    // and SALES do for a request of sales. Matches in different schemas are settled by the search
    // path order.
    if (!exact && n > 1 && at(1, 0) == at(0, 0)) {
        *error = "both " + at(0, 1) + " and " + at(1, 1) + " match in schema " + at(0, 0) +
                 "; name the one meant exactly in a quoted name";
        return 3;
    }
    *out = {at(0, 0), at(0, 1), at(0, 2), at(0, 3) == "t"};
    return 0;
}

// Both parts are quoted, so the spelling found in the catalog reaches the server without case
// folding.
std::string qualified(const Relation &r) { return quote_identifier(r.schema) + "." + quote_identifier(r.name); }

/* ---- reading ---- */

class PgReader final : public TableReader {
public:
    struct Convert {
        uint32_t column;      /* variable number - 1                         */
        ValueKind kind;
        uint32_t length;
    };

    // The caller's slot *active_ is set to this reader, so that the input can stop its COPY before
    // using the connection for something else. There is a cell for every variable, used or not,
    // and unused ones keep the empty text. text_ is sized once and must not grow, because cells
    // point into it.
    PgReader(PgConn &conn, PgReader **active, std::string where, const std::vector<Variable> &vars,
             std::vector<Convert> convs, size_t text_bytes)
        : conn_(conn), active_(active), where_(std::move(where)), vars_(vars), convs_(std::move(convs)),
          cells_(vars.size(), Cell{k_no_text, 0, 0}), text_(text_bytes + CELL_TEXT_SLACK)
    {
        *active_ = this;
    }
    ~PgReader() override
    {
        stop();
        // A later reader may already have taken the slot; an older one that is destroyed
        // afterwards must not clear it.
        if (*active_ == this) *active_ = nullptr;
    }

    // Returns nothing: a failure is kept in `failure`, and the first next() or skip() reports it.
    void start(const std::string &select)
    {
        Result r(PQexec(conn_.get(), ("COPY (" + select + ") TO STDOUT").c_str()));
        if (r.status() != PGRES_COPY_OUT) {
            fail([&] { return where_ + ": the rows cannot be read: " + conn_.reason(r.r) + "."; });
            return;
        }
        copying_ = true;
    }

    /* Ends a COPY still running: the server is asked to cancel it and what it sent is
       drained, so that the connection can serve the next statement. */
    void stop() noexcept
    {
        release();
        if (!copying_) return;
        // Cleared before the drain, so that a second call, for instance from the destructor,
        // returns at once and fetch() asks for no more data.
        copying_ = false;
        // Cancelling merely shortens the drain. If no cancel object can be made, or the request
        // comes after the server has finished, the loops below still read to the end, which the
        // client library requires before a new statement.
        if (PGcancel *cn = PQgetCancel(conn_.get())) {
            char err[256];
            PQcancel(cn, err, sizeof err);
            PQfreeCancel(cn);
        }
        char *buf = nullptr;
        while (PQgetCopyData(conn_.get(), &buf, 0) > 0) PQfreemem(buf);
        while (PGresult *r = PQgetResult(conn_.get())) PQclear(r);
    }

    // Takes one row and splits it into the cells of the used columns. Texts are copied into text_,
    // which is filled from its start again for each row, so the texts of a row hold until the next
    // call.
    int32_t next() noexcept override
    {
        at_row = false;
        int32_t st = fetch();
        if (st != 0) return st;
        const char *p = row_, *end = row_ + row_len_;
        char *text = text_.data();
        size_t ci = 0;
        /* fields are in the order of the used columns */
        while (ci < convs_.size()) {
            // Scanning for a raw tab or newline is enough, because COPY escapes those characters
            // inside values: a text a, tab, b arrives as a\tb with a backslash and the letter t.
            const char *f = p;
            while (p < end && *p != '\t' && *p != '\n') ++p;
            const Convert &c = convs_[ci++];
            Cell &cell = cells_[c.column];
            size_t n = size_t(p - f);
            // Tested on the raw field, before unescaping. A text that really consists of \N
            // arrives with its backslash doubled, as three bytes, and so is not taken for null.
            bool null = n == 2 && f[0] == '\\' && f[1] == 'N';
            if (c.kind == ValueKind::string) {
                if (null) {
                    cell.text = k_no_text;
                    cell.len = 0;
                } else {
                    // Values are packed back to back. Each column has length + 1 bytes in the
                    // total, so even the extra byte that unescape() may write for an overlong
                    // value stays inside the buffer.
                    size_t len = unescape(f, n, text, c.length);
                    if (len > c.length) return too_long(c, len);
                    cell.text = text;
                    cell.len = uint32_t(len);
                    text += len;
                }
            } else if (null) {
                cell.number = k_missing;
            } else if (!number(c, f, n, &cell.number)) {
                // number() has already set `failure` through refuse().
                return failure;
            }
            // Steps over the separator; at the end of the row there is none left to step over.
            if (p < end) ++p;
        }
        at_row = true;
        return 0;
    }

    // Fetches a row without converting it. It still counts in rows_, so row numbers in later
    // messages stay right, but a bad value in it goes unnoticed.
    int32_t skip() noexcept override
    {
        at_row = false;
        return fetch();
    }

    const Cell *cells() const override { return cells_.data(); }

private:
    void release() noexcept
    {
        // The row buffer is allocated by the client library and must go back through its own free
        // function.
        if (row_ != nullptr) PQfreemem(row_);
        row_ = nullptr;
    }

    /* The next row into row_; 0, STATUS_EOD or the failure. */
    int32_t fetch() noexcept
    {
        // A failure is final: every later call returns the same status and does not touch the
        // connection.
        if (failure != 0) return failure;
        release();
        // Also the answer after the end was reached or stop() was called, so asking again past the
        // end does no harm.
        if (!copying_) return STATUS_EOD;
        // The 0 makes the call wait for a full row. A positive result is its length, -1 the end of
        // the stream, -2 an error.
        int n = PQgetCopyData(conn_.get(), &row_, 0);
        if (n > 0) {
            row_len_ = size_t(n);
            ++rows_;
            return 0;
        }
        copying_ = false;
        row_ = nullptr;
        // The end of the stream does not yet mean success: the server may have broken off midway.
        // The result that follows decides, and the remaining results are drained to free the
        // connection for the next statement.
        if (n == -1) {
            Result r(PQgetResult(conn_.get()));
            while (PGresult *more = PQgetResult(conn_.get())) PQclear(more);
            if (r.status() == PGRES_COMMAND_OK) return STATUS_EOD;
            return fail([&] { return where_ + ": reading row " + std::to_string(rows_ + 1) + " failed: " + conn_.reason(r.r) + "."; });
        }
        return fail([&] { return where_ + ": reading row " + std::to_string(rows_ + 1) + " failed: " + conn_.reason() + "."; });
    }

    /* COPY's text form: backslash escapes; the bytes into out, at most limit + 1 of them
       (one more tells that the value is too long). Returns the length. */
    static size_t unescape(const char *f, size_t n, char *out, size_t limit)
    {
        // Most useful for plain text, which is copied in one go. The return value is the full
        // length even though the copy is cut: with limit 10, a value of 12 bytes has 11 copied and
        // returns 12, which next() then refuses.
        if (std::memchr(f, '\\', n) == nullptr) {
            size_t k = std::min(n, limit + 1);
            std::memcpy(out, f, k);
            return n;
        }
        size_t len = 0;
        for (size_t i = 0; i < n; ++i) {
            char ch = f[i];
            if (ch == '\\' && i + 1 < n) {
                char e = f[++i];
                switch (e) {
                case 'b': ch = '\b'; break;
                case 'f': ch = '\f'; break;
                case 'n': ch = '\n'; break;
                case 'r': ch = '\r'; break;
                case 't': ch = '\t'; break;
                case 'v': ch = '\v'; break;
                default:
                    // Up to three octal digits: \101 goes 1, 8, 65, the letter A.
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0; k < 2 && i + 1 < n && f[i + 1] >= '0' && f[i + 1] <= '7'; ++k) v = v * 8 + (f[++i] - '0');
                        ch = char(v);
                    } else if (e == 'x' && i + 1 < n && std::isxdigit(uint8_t(f[i + 1]))) {
                        int v = 0;
                        // Up to two hex digits: \x4C gives 4, then 4 * 16 + 12 = 76, the letter L.
                        // Setting bit 0x20 maps capital digits to small ones, so both cases work.
                        for (int k = 0; k < 2 && i + 1 < n && std::isxdigit(uint8_t(f[i + 1])); ++k) {
                            char h = f[++i];
                            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                        }
                        ch = char(v);
                    } else {
                        // Any other escaped character stands for itself, which also covers the
                        // doubled backslash.
                        ch = e;
                    }
                }
            }
            // Counting goes on after storing has stopped, so that the error message can give the
            // value's real length.
            if (len <= limit) out[len] = ch;
            ++len;
        }
        return len;
    }

    // Converts one field. On false, refuse() has recorded the message and status, and *out is
    // unchanged. Infinite values and NaN from the server are refused here, as NaN would otherwise
    // read as missing.
    bool number(const Convert &c, const char *f, size_t n, double *out) noexcept
    {
        std::string_view t(f, n);
        double v;
        if (!parse_number(t, &v) || !std::isfinite(v)) {
            refuse(c, "the value '" + shown_value(f, n) + "', which is not " + kind_noun(c.kind));
            return false;
        }
        /* a whole number past 2^53 has no exact double: refused, not rounded */
        if (std::fabs(v) >= MAX_EXACT_WHOLE && t.find_first_of(".eE") == std::string_view::npos) {
            // The double alone cannot show the loss: 9007199254740993 parses to 9007199254740992.
            // The digits are therefore read again as an integer and compared with the bound. 2^53
            // itself passes, and digits too many for 64 bits make from_chars fail and are refused.
            int64_t i = 0;
            auto r = std::from_chars(t.data(), t.data() + t.size(), i);
            bool exact = r.ec == std::errc() && r.ptr == t.data() + t.size() && i <= int64_t(MAX_EXACT_WHOLE) &&
                         i >= -int64_t(MAX_EXACT_WHOLE);
            if (!exact) {
                refuse(c, "the whole number " + std::string(t) + ", which has no exact numeric value");
                return false;
            }
        }
        *out = v;
        return true;
    }

    // Kept out of line and marked cold, so that building messages does not weigh on the loop over
    // good rows.
    [[gnu::noinline, gnu::cold]] int32_t refuse(const Convert &c, const std::string &what) noexcept
    {
        return fail([&] {
            return where_ + ", row " + std::to_string(rows_) + ", column " + vars_[c.column].name + ": " + what +
                   " for numeric variable " + vars_[c.column].name + ".";
        });
    }

    [[gnu::noinline, gnu::cold]] int32_t too_long(const Convert &c, size_t n) noexcept
    {
        return fail([&] {
            return where_ + ", row " + std::to_string(rows_) + ", column " + vars_[c.column].name + ": the value of " +
                   std::to_string(n) + " bytes is longer than the length " + std::to_string(c.length) +
                   " of character variable " + vars_[c.column].name + " (it grew after the data set was opened).";
        });
    }

    // Takes a callable rather than a string, so that the text is built inside the try block. If
    // building it throws, for lack of memory for instance, `failure` still gets a status and
    // nothing leaves the noexcept callers.
    template <class Text>
    [[gnu::noinline, gnu::cold]] int32_t fail(Text &&text) noexcept
    {
        at_row = false;
        try {
            failure = host_status(text());
        } catch (...) {
            failure = int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
        }
        return failure;
    }

    PgConn &conn_;
    PgReader **active_;
    std::string where_;
    // Refers to the variables of the PgInput, as conn_ and active_ refer to its members; the
    // reader must not outlive it.
    const std::vector<Variable> &vars_;
    std::vector<Convert> convs_;
    std::vector<Cell> cells_;
    std::vector<char> text_;
    char *row_ = nullptr;
    size_t row_len_ = 0;
    // Rows received so far, skipped ones included, so it is the number of the current row in
    // messages.
    int64_t rows_ = 0;
    bool copying_ = false;
};

/* How a column of a type is read: the variable's kind, and the expression that gives
   its value as COPY text (dates and times as numbers of the host). */
struct ColumnType {
    ValueKind kind;
    int64_t declared;       /* declared character length, -1: none */
};

ColumnType column_type(Oid type, int typmod)
{
    switch (type) {
    case OID_INT2: case OID_INT4: case OID_INT8: return {ValueKind::integer, -1};
    case OID_FLOAT4: case OID_FLOAT8: case OID_NUMERIC: return {ValueKind::number, -1};
    case OID_DATE: return {ValueKind::date, -1};
    case OID_TIMESTAMP: case OID_TIMESTAMPTZ: return {ValueKind::datetime, -1};
    case OID_TIME: return {ValueKind::time, -1};
    // The catalog stores the declared length plus 4: varchar(20) has the modifier 24 and gives 20.
    // A modifier of -1 means no length was declared.
    case OID_BPCHAR: case OID_VARCHAR: return {ValueKind::string, typmod > 4 ? typmod - 4 : -1};
    default: return {ValueKind::string, -1};   /* text, and any other type by its text form */
    }
}

// Dates become whole days since 1970-01-01, so 1970-01-11 gives 10; timestamps and times become
// seconds, so 01:00:00 gives 3600. The same text expression serves for measuring and for reading,
// so the lengths measured fit the values that arrive.
std::string value_expression(const std::string &column, ValueKind kind)
{
    std::string q = quote_identifier(column);
    switch (kind) {
    case ValueKind::date: return "(" + q + " - DATE '1970-01-01')";
    case ValueKind::datetime: case ValueKind::time: return "EXTRACT(EPOCH FROM " + q + ")";
    case ValueKind::string: return q + "::text";
    default: return q;
    }
}

// One table opened for reading. describe() must succeed before the other methods are used.
// Measuring, counting and reading share the one connection, which carries a single statement at a
// time; active_ names the reader whose COPY may be occupying it.
class PgInput final : public InputTable {
public:
    explicit PgInput(std::string where) : where_(std::move(where)) {}

    bool describe(const std::string &conninfo, const std::string &table, bool qualified_name, std::string *error)
    {
        if (!conn_.open(conninfo, where_, error)) return false;
        std::string why;
        switch (find_relation(conn_, table, qualified_name, &rel_, &why)) {
        case 0: break;
        case 1: *error = where_ + " does not exist (no table or view " + table + " on the search path)."; return false;
        default: *error = where_ + ": " + why + "."; return false;
        }
        // From here on messages also name the table really found, which may differ in case or
        // schema from the name asked for. Readers receive this longer text.
        where_ += " (" + std::string(rel_.view ? "view " : "table ") + rel_.schema + "." + rel_.name + ")";
        // A column of a domain type is described by the domain's base type and modifier, so that
        // it maps like a plain column. Numbers above 0 leave out system columns, and dropped
        // columns stay in the catalog but are filtered out.
        Result r(conn_.query("SELECT a.attname, CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
                             "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END "
                             "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                             "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                             {rel_.oid.c_str()}));
        if (r.status() != PGRES_TUPLES_OK) {
            *error = where_ + ": the columns cannot be read: " + conn_.reason(r.r) + ".";
            return false;
        }
        std::vector<std::string> names;
        std::vector<ColumnType> types;
        for (int i = 0; i < PQntuples(r.r); ++i) {
            names.emplace_back(PQgetvalue(r.r, i, 0));
            types.push_back(column_type(Oid(std::strtoul(PQgetvalue(r.r, i, 1), nullptr, 10)),
                                        std::atoi(PQgetvalue(r.r, i, 2))));
        }
        if (!check_column_names(names, where_, rel_.name, error)) return false;
        /* the longest value in bytes of every character column, in one pass: a declared
           length counts characters, which may take several bytes each */
        std::string measure;
        // Builds one max() for each character column, in column order; without any, the scan below
        // is not needed.
        for (size_t c = 0; c < names.size(); ++c)
            if (types[c].kind == ValueKind::string)
                measure += (measure.empty() ? "" : ", ") + std::string("max(octet_length(") +
                           value_expression(names[c], ValueKind::string) + "))";
        std::vector<int64_t> longest(names.size(), 0);
        if (!measure.empty()) {
            Result m(PQexec(conn_.get(), ("SELECT " + measure + " FROM " + qualified(rel_)).c_str()));
            if (m.status() != PGRES_TUPLES_OK) {
                *error = where_ + ": the values cannot be measured: " + conn_.reason(m.r) + ".";
                return false;
            }
            int k = 0;
            // The result has columns for the character variables alone, so k advances separately
            // from c. In an empty table max() is null, which reads as an empty string and gives 0.
            for (size_t c = 0; c < names.size(); ++c)
                if (types[c].kind == ValueKind::string) longest[c] = std::atoll(PQgetvalue(m.r, 0, k++));
        }
        // The larger of the two wins: varchar(10) holding a value of 14 bytes gets 14, varchar(10)
        // with at most 3 bytes gets 10, and text without a declared length (-1) gets the measured
        // one.
        for (size_t c = 0; c < names.size(); ++c)
            vars_.push_back(db_variable(names[c], types[c].kind, std::max(longest[c], types[c].declared)));
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    int64_t row_count(int32_t *status) override
    {
        // Counted once and kept; -1 stands for not yet counted. After a failure it stays -1, so a
        // later call tries again.
        if (rows_ >= 0) return rows_;
        // A COPY still running must be ended before the connection accepts another statement.
        if (active_ != nullptr) active_->stop();
        Result r(PQexec(conn_.get(), ("SELECT count(*) FROM " + qualified(rel_)).c_str()));
        if (r.status() == PGRES_TUPLES_OK) return rows_ = std::atoll(PQgetvalue(r.r, 0, 0));
        *status = host_status(where_ + ": the rows cannot be counted: " + conn_.reason(r.r) + ".");
        return -1;
    }

    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        if (active_ != nullptr) active_->stop();
        std::vector<PgReader::Convert> convs;
        std::string cols;
        size_t text_bytes = 0;
        for (uint32_t c = 0; c < vars_.size(); ++c) {
            // A variable beyond the end of `needed` counts as not needed.
            if (c >= needed.size() || !needed[c]) continue;
            cols += (cols.empty() ? "" : ", ") + value_expression(vars_[c].name, vars_[c].kind);
            convs.push_back({c, vars_[c].kind, uint32_t(vars_[c].length)});
            // One byte more than the length, for the extra byte with which unescape() marks an
            // overlong value.
            if (vars_[c].kind == ValueKind::string) text_bytes += size_t(vars_[c].length) + 1;
        }
        // With no column wanted the rows must still be counted through: each arrives as a single
        // null field, which next() leaves unread because convs_ is empty.
        if (cols.empty()) cols = "NULL";
        // The new reader registers itself in active_ before its COPY starts. If start() fails, the
        // reader is still returned and reports the failure on its first row.
        auto r = std::make_unique<PgReader>(conn_, &active_, where_, vars_, std::move(convs), text_bytes);
        r->start("SELECT " + cols + " FROM " + qualified(rel_));
        return r;
    }

private:
    PgConn conn_;
    std::string where_;
    Relation rel_;
    std::vector<Variable> vars_;
    PgReader *active_ = nullptr;
    int64_t rows_ = -1;
};

/* ---- writing ---- */

std::string declared_for(const Variable &v)
{
    switch (v.kind) {
    case ValueKind::string: return "varchar(" + std::to_string(v.length) + ")";
    case ValueKind::integer: return "bigint";
    case ValueKind::date: return "date";
    case ValueKind::datetime: return "timestamp";
    case ValueKind::time: return "time";
    case ValueKind::number: break;
    }
    return "double precision";
}

/* A value in COPY's text form. */
void append_copy_text(std::string &out, const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
}

// Writes a table under a temporary name within one transaction. The order is begin(), then put()
// and write() for each row, then commit() or discard(). The first failure recorded in status_
// closes the connection, which undoes everything, and later calls return the same status.
class PgWriter final : public TableWriter {
public:
    PgWriter(std::string conninfo, std::string table, bool qualified_name, std::string where)
        : conninfo_(std::move(conninfo)), table_(std::move(table)), qualified_(qualified_name), where_(std::move(where))
    {
    }

    int32_t begin(const std::vector<Variable> &vars) override
    {
        vars_ = vars;
        std::string err;
        if (!conn_.open(conninfo_, where_, &err)) return status_ = host_status(err);
        if (!conn_.exec("BEGIN", &err)) return fail("cannot begin writing: " + err);
        Relation old;
        switch (find_relation(conn_, table_, qualified_, &old, &err)) {
        case 0:
            if (old.view) return fail(old.schema + "." + old.name + " is a view; a view is not replaced by a new table");
            // Takes over the spelling and schema found in the catalog, so a table that differs in
            // case from the name asked for is replaced under its own name.
            final_ = old;
            replaces_ = true;
            break;
        case 1: {
            /* a new table goes where an unqualified CREATE would put it */
            size_t dot = table_.find('.');
            final_.name = qualified_ && dot != std::string::npos ? table_.substr(dot + 1) : table_;
            Result r(PQexec(conn_.get(), "SELECT current_schema()"));
            // A schema given in the name is used as written. Otherwise current_schema() decides,
            // and it is null when no schema of the search path exists.
            if (qualified_ && dot != std::string::npos) final_.schema = table_.substr(0, dot);
            else if (r.status() == PGRES_TUPLES_OK && !PQgetisnull(r.r, 0, 0)) final_.schema = PQgetvalue(r.r, 0, 0);
            else return fail("no schema of the search path exists to create " + final_.name + " in");
            break;
        }
        default: return fail(err);
        }
        // The process number keeps writers in different processes apart. The base name is cut to
        // leave room: with process 12345 the suffix has 15 bytes, so at most 48 bytes of the name
        // remain out of 63.
        std::string suffix = "__zyn_new_" + std::to_string(::getpid());
        new_ = {final_.schema, final_.name.substr(0, MAX_IDENTIFIER - suffix.size()) + suffix, "", false};
        std::string create = "CREATE TABLE " + qualified(new_) + " (";
        for (size_t c = 0; c < vars_.size(); ++c)
            create += (c ? ", " : "") + quote_identifier(vars_[c].name) + " " + declared_for(vars_[c]);
        create += ")";
        if (!conn_.exec(create, &err))
            return fail("cannot create the new table: " + err);
        /* FREEZE: the table is new in this transaction, so its rows can be written frozen */
        Result r(PQexec(conn_.get(), ("COPY " + qualified(new_) + " FROM STDIN WITH (FREEZE)").c_str()));
        if (r.status() != PGRES_COPY_IN) return fail("cannot write the new table: " + conn_.reason(r.r));
        copying_ = true;
        // The buffer is sent once it reaches COPY_BUFFER, so it overshoots by at most the last
        // row; the extra 4096 bytes spare a reallocation for ordinary rows.
        buf_.reserve(COPY_BUFFER + 4096);
        return 0;
    }

    // Formats a row into staged_ without sending it; write() decides whether it joins the output.
    // Calling put() again replaces the staged row.
    void put(const OutValue *values) override
    {
        staged_.clear();
        unwritable_ = nullptr;
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (c) staged_.push_back('\t');
            const OutValue &v = values[c];
            const Variable &var = vars_[c];
            if (var.kind == ValueKind::string) {
                // An empty text is written as an empty string, not as null; \N is produced for
                // numbers alone.
                append_copy_text(staged_, v.text, v.len);
                continue;
            }
            if (std::isnan(v.number)) {
                staged_ += "\\N";
                continue;
            }
            // Large enough for whichever of the two conversions is used.
            char text[ISO_EXACT_MAX > SHORTEST_NUMBER_MAX ? ISO_EXACT_MAX : SHORTEST_NUMBER_MAX];
            size_t n = 0;
            if (std::isfinite(v.number))
                n = iso_text_width(var.kind) != 0 ? iso_exact_text(v.number, var.kind, text) : number_to_chars(v.number, text);
            // A fraction in a whole-number variable is refused instead of rounded: 2.5 sets n to
            // 0.
            if (var.kind == ValueKind::integer && n != 0 && v.number != std::floor(v.number)) n = 0;
            // A length of 0 marks a value that has no text for its type, infinite ones included.
            // The first such variable is remembered for the message, and write() rejects the row.
            if (n == 0 && unwritable_ == nullptr) {
                unwritable_ = &var;
                unwritable_value_ = v.number;
            }
            staged_.append(text, n);
        }
        staged_.push_back('\n');
    }

    int32_t write() override
    {
        if (status_ != 0) return status_;
        if (!copying_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        // status_ is not set here: the bad row is left out of buf_ and rows_, and the writer stays
        // open.
        if (unwritable_ != nullptr) return unwritable();
        buf_ += staged_;
        ++rows_;
        if (buf_.size() >= COPY_BUFFER) return flush();
        return 0;
    }

    // Ends the COPY, then swaps the tables and commits. Since all of it is one transaction, other
    // sessions see the old table until COMMIT and the new one after it, and a failure at any step
    // before that leaves the old one in place.
    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!copying_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0) return status_;
        copying_ = false;
        // A null message ends the COPY normally; a text here would make the server abort it.
        if (PQputCopyEnd(conn_.get(), nullptr) != 1) return fail("writing the rows failed: " + conn_.reason());
        // Rows are sent without an answer, so a value the server rejects may show up only now, in
        // the result of the whole COPY.
        Result r(PQgetResult(conn_.get()));
        while (PGresult *more = PQgetResult(conn_.get())) PQclear(more);
        if (r.status() != PGRES_COMMAND_OK) return fail("writing the rows failed: " + conn_.reason(r.r));
        std::string err;
        // The old table must go first, because the rename needs its name to be free.
        if (replaces_ && !conn_.exec("DROP TABLE " + qualified(final_), &err))
            return fail("cannot drop the old table " + final_.schema + "." + final_.name + ": " + err);
        // RENAME TO takes a bare name without a schema; the table stays in the schema it was
        // created in.
        if (!conn_.exec("ALTER TABLE " + qualified(new_) + " RENAME TO " + quote_identifier(final_.name), &err))
            return fail("cannot rename the new table to " + final_.name + ": " + err);
        if (!conn_.exec("COMMIT", &err)) return fail("cannot commit the new table: " + err);
        conn_.close();
        return 0;
    }

    /* Closing the connection ends its transaction: the server rolls it back. */
    void discard() override
    {
        copying_ = false;
        conn_.close();
    }

    int64_t rows_written() const override { return rows_; }

private:
    int32_t flush()
    {
        // In blocking mode a result of 1 means that the data was accepted for sending, not that
        // the server has stored it. The row number in the message is the last row buffered, as the
        // failure concerns the buffer as a whole.
        if (!buf_.empty() && PQputCopyData(conn_.get(), buf_.data(), int(buf_.size())) != 1)
            return fail("writing row " + std::to_string(rows_) + " failed: " + conn_.reason());
        buf_.clear();
        return 0;
    }

    // Records the status and gives up the transaction. `what` already contains the server's reason
    // by the time discard() closes the connection it was read from.
    int32_t fail(const std::string &what)
    {
        status_ = host_status(where_ + ": " + what + "; the old table is untouched.");
        discard();
        return status_;
    }

    [[gnu::noinline, gnu::cold]] int32_t unwritable() const
    {
        const std::string name = unwritable_->name;
        if (!std::isfinite(unwritable_value_))
            return host_status(where_ + ": numeric variable " + name +
                               " has an infinite value, which the data set cannot hold; the row is not written.");
        char num[SHORTEST_NUMBER_MAX];
        std::string shown(num, number_to_chars(unwritable_value_, num));
        return host_status(where_ + ": numeric variable " + name + " has the value " + shown + ", which is not " +
                           kind_noun(unwritable_->kind) + "; the row is not written.");
    }

    std::string conninfo_, table_;
    bool qualified_;
    std::string where_;
    PgConn conn_;
    std::vector<Variable> vars_;
    Relation final_, new_;
    bool replaces_ = false, copying_ = false;
    std::string buf_, staged_;
    // Points into vars_, which does not change after begin(); null when the staged row can be
    // written.
    const Variable *unwritable_ = nullptr;
    double unwritable_value_ = 0;
    int64_t rows_ = 0;
    int32_t status_ = 0;
};

std::string where_text(const Location &loc) { return "Data set " + loc.display; }

// Holds no state of its own: every call works out the database from the location and opens its own
// connection. A location with a path may name the schema within the table name, which is what the
// `qualified` arguments carry.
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
        // Opens a connection for this one question and closes it on return. The error text is not
        // passed on.
        return c.open(t->address, "", &err) && find_relation(c, t->table, !loc.path.empty(), &r, &err) == 0;
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        auto t = database_target(loc, DbKind::postgres);
        if (!t) {
            *error = "Data set " + loc.display + " is not in a PostgreSQL database.";
            return nullptr;
        }
        auto in = std::make_unique<PgInput>(where_text(loc));
        if (!in->describe(t->address, t->table, !loc.path.empty(), error)) return nullptr;
        return in;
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
        // The server folds unquoted names to lower case, so a new table made from SALES is called
        // sales and can be queried without quotes. An existing table is still found whatever its
        // case, and keeps its spelling.
        std::string table = loc.path.empty() ? lower(t->table) : t->table;
        return std::make_unique<PgWriter>(t->address, table, !loc.path.empty(), where_text(loc));
    }
};

}  // namespace

StorageEngine &pg_engine()
{
    // One instance for the whole process, made on the first call; the language guarantees that
    // simultaneous first calls make it once.
    static PgEngine e;
    return e;
}

}  // namespace zyn
