/*
** Reading PostgreSQL members: the variables from the catalog's column types (the
** longest text of each character column measured in one query), and rows streamed by
** COPY ... TO STDOUT with dates and times turned into numbers by the server, every value
** checked against its variable.
*/
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "../../core/host_core.h"
#include "../db_library.h"
#include "pg_conn.h"
#include "../value_text.h"

namespace zyn {

namespace {

// Describes a table or view as variables and streams its rows as cells. PgInput::describe finds
// the member, maps column types to kinds and measures the character columns; reader then selects
// the needed columns and hands the COPY to a PgReader, whose next splits, unescapes and checks one
// row per call. Both classes work over the one connection that PgInput owns, and a running COPY
// blocks it for other statements. active_ therefore tells PgInput which reader to stop before it
// counts or starts another. A reader's failure is kept and returned again by later calls.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();

/* Type oids of the catalog. */
enum : Oid {
    OID_BOOL = 16, OID_INT8 = 20, OID_INT2 = 21, OID_INT4 = 23, OID_FLOAT4 = 700, OID_FLOAT8 = 701,
    OID_BPCHAR = 1042, OID_VARCHAR = 1043, OID_DATE = 1082, OID_TIME = 1083, OID_TIMESTAMP = 1114,
    OID_TIMESTAMPTZ = 1184, OID_NUMERIC = 1700,
};

// Holds references to the connection and variables of its PgInput and a pointer to its active_
// slot, so it must be destroyed before that PgInput.
class PgReader final : public TableReader {
public:
    struct Convert {
        uint32_t column;      /* variable number - 1                         */
        ValueKind kind;
        uint32_t length;
    };

    // cells_ has an entry for each variable, selected or not; those not selected keep DB_NO_TEXT
    // and 0 throughout. An earlier reader must already be stopped, since its place in the slot is
    // overwritten.
    PgReader(PgConn &conn, PgReader **active, std::string where, const std::vector<Variable> &vars,
             std::vector<Convert> convs, size_t text_bytes)
        : conn_(conn), active_(active), where_(std::move(where)), vars_(vars), convs_(std::move(convs)),
          cells_(vars.size(), Cell{DB_NO_TEXT, 0, 0}), text_(text_bytes + CELL_TEXT_SLACK)
    {
        *active_ = this;
    }
    ~PgReader() override
    {
        stop();
        // A later reader may have taken the slot already; clearing it then would hide that one
        // from PgInput.
        if (*active_ == this) *active_ = nullptr;
    }

    // Returns nothing: a refused COPY is kept in failure, and the first next or skip returns it.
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
        // From here fetch gives STATUS_EOD, unless a failure is kept, so a reader stopped from
        // outside simply ends.
        copying_ = false;
        if (PGcancel *cn = PQgetCancel(conn_.get())) {
            char err[256];
            PQcancel(cn, err, sizeof err);
            PQfreeCancel(cn);
        }
        // Rows already on the way still arrive after the cancel. libpq takes no new command until
        // the data and then the results, such as the cancel's error, have been read to the end.
        char *buf = nullptr;
        while (PQgetCopyData(conn_.get(), &buf, 0) > 0) PQfreemem(buf);
        while (PGresult *r = PQgetResult(conn_.get())) PQclear(r);
    }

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
            // Splitting on raw tabs and newlines works because COPY writes those inside a value as
            // backslash escapes.
            const char *f = p;
            while (p < end && *p != '\t' && *p != '\n') ++p;
            const Convert &c = convs_[ci++];
            Cell &cell = cells_[c.column];
            size_t n = size_t(p - f);
            // Tested before unescaping: a text value of backslash and N arrives as three bytes,
            // with the backslash doubled, and so is not taken for NULL.
            bool null = n == 2 && f[0] == '\\' && f[1] == 'N';
            if (c.kind == ValueKind::string) {
                if (null) {
                    cell.text = DB_NO_TEXT;
                    cell.len = 0;
                } else {
                    // Values are packed one behind the other in text_, and the cells point into it
                    // until the next row overwrites them. The call may write c.length + 1 bytes,
                    // the room reader reserves per character column.
                    size_t len = unescape(f, n, text, c.length);
                    if (len > c.length) return too_long(c, len);
                    cell.text = text;
                    cell.len = uint32_t(len);
                    text += len;
                }
            } else if (null) {
                cell.number = k_missing;
            } else if (!number(c, f, n, &cell.number)) {
                return failure;
            }
            if (p < end) ++p;
        }
        at_row = true;
        return 0;
    }

    int32_t skip() noexcept override
    {
        // The row is fetched and counted but not converted, so a bad value in it raises no
        // failure.
        at_row = false;
        return fetch();
    }

    const Cell *cells() const override { return cells_.data(); }

private:
    void release() noexcept
    {
        if (row_ != nullptr) PQfreemem(row_);
        row_ = nullptr;
    }

    /* The next row into row_; 0, STATUS_EOD or the failure. */
    int32_t fetch() noexcept
    {
        if (failure != 0) return failure;
        release();
        if (!copying_) return STATUS_EOD;
        int n = PQgetCopyData(conn_.get(), &row_, 0);
        if (n > 0) {
            row_len_ = size_t(n);
            // Skipped rows count too, so messages give the position in the stream, from 1.
            ++rows_;
            return 0;
        }
        copying_ = false;
        row_ = nullptr;
        if (n == -1) {
            // -1 only says that the data ended; the result tells whether the COPY completed or the
            // server broke it off. After 1000 rows received, the message names row 1001.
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
        // Without a backslash the bytes are copied as they stand. The full n is returned even when
        // only limit + 1 were written: 7 bytes against a limit of 5 copy 6 and return 7, which
        // next refuses.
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
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        // Up to three octal digits in all: \101 gives 1, then 8, then 65, the
                        // letter A.
                        for (int k = 0; k < 2 && i + 1 < n && f[i + 1] >= '0' && f[i + 1] <= '7'; ++k) v = v * 8 + (f[++i] - '0');
                        ch = char(v);
                    } else if (e == 'x' && i + 1 < n && std::isxdigit(uint8_t(f[i + 1]))) {
                        int v = 0;
                        for (int k = 0; k < 2 && i + 1 < n && std::isxdigit(uint8_t(f[i + 1])); ++k) {
                            char h = f[++i];
                            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                        }
                        ch = char(v);
                    } else {
                        ch = e;
                    }
                }
            }
            if (len <= limit) out[len] = ch;
            ++len;
        }
        return len;
    }

    bool number(const Convert &c, const char *f, size_t n, double *out) noexcept
    {
        std::string_view t(f, n);
        double v;
        if (!parse_number(t, &v) || !std::isfinite(v)) {
            refuse(c, "the value '" + shown_value(f, n) + "', which is not " + kind_noun(c.kind));
            return false;
        }
        /* a whole number past 2^53 has no exact double: refused, not rounded */
        if (std::fabs(v) >= double(MAX_EXACT_WHOLE) && t.find_first_of(".eE") == std::string_view::npos) {
            // The double cannot show the loss: 9007199254740993 becomes 9007199254740992. The
            // digits are therefore read again as an integer; a number too large for int64_t fails
            // in from_chars and is refused too. Texts with a point or an exponent skip this test.
            int64_t i = 0;
            auto r = std::from_chars(t.data(), t.data() + t.size(), i);
            bool exact = r.ec == std::errc() && r.ptr == t.data() + t.size() && i <= MAX_EXACT_WHOLE &&
                         i >= -MAX_EXACT_WHOLE;
            if (!exact) {
                refuse(c, "the whole number " + std::string(t) + ", which has no exact numeric value");
                return false;
            }
        }
        *out = v;
        return true;
    }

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

    template <class Text>
    [[gnu::noinline, gnu::cold]] int32_t fail(Text &&text) noexcept
    {
        at_row = false;
        return failure = failing_status(text);
    }

    PgConn &conn_;
    PgReader **active_;
    std::string where_;
    const std::vector<Variable> &vars_;
    std::vector<Convert> convs_;
    std::vector<Cell> cells_;
    // Sized once by the constructor; growing it later would leave the cells pointing at freed
    // bytes.
    std::vector<char> text_;
    char *row_ = nullptr;
    size_t row_len_ = 0;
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
    // The typmod of these types is the length plus 4: varchar(20) has 24 and gives 20. Without a
    // declared length it is -1.
    case OID_BPCHAR: case OID_VARCHAR: return {ValueKind::string, typmod > 4 ? typmod - 4 : -1};
    default: return {ValueKind::string, -1};   /* text, and any other type by its text form */
    }
}

std::string value_expression(const std::string &column, ValueKind kind)
{
    std::string q = quote_identifier(column);
    switch (kind) {
    // A date minus a date is a whole number of days: 1970-01-31 gives 30.
    case ValueKind::date: return "(" + q + " - DATE '1970-01-01')";
    // Seconds, for a time since midnight, so 01:00:00 gives 3600; for a timestamp since the start
    // of 1970.
    case ValueKind::datetime: case ValueKind::time: return "EXTRACT(EPOCH FROM " + q + ")";
    case ValueKind::string: return q + "::text";
    default: return q;
    }
}

class PgInput final : public InputTable {
public:
    explicit PgInput(std::string where) : where_(std::move(where)) {}

    bool describe(const std::string &conninfo, const std::string &table, bool qualified_name, std::string *error)
    {
        if (!conn_.open(conninfo, where_, error)) return false;
        std::string why;
        // find_relation leaves why empty when nothing matches, so that case has its own message; 2
        // and 3 both fill it.
        switch (find_relation(conn_, table, qualified_name, &rel_, &why)) {
        case 0: break;
        case 1: *error = where_ + " does not exist (no table or view " + table + " on the search path)."; return false;
        default: *error = where_ + ": " + why + "."; return false;
        }
        where_ += " (" + std::string(rel_.view ? "view " : "table ") + rel_.schema + "." + rel_.name + ")";
        // A column of a domain is read as the type beneath it, with the length declared there.
        // attnum above 0 leaves out system columns, and dropped columns keep an entry that must be
        // passed over.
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
            // k counts character columns only: with id integer, name text and city text, name
            // takes result 0 and city 1. An empty table or an all-NULL column gives NULL, read as
            // an empty string and so as 0.
            for (size_t c = 0; c < names.size(); ++c)
                if (types[c].kind == ValueKind::string) longest[c] = std::atoll(PQgetvalue(m.r, 0, k++));
        }
        // The larger wins: varchar(20) holding at most 7 bytes stays 20, with 26 bytes it becomes
        // 26.
        for (size_t c = 0; c < names.size(); ++c)
            vars_.push_back(db_variable(names[c], types[c].kind, std::max(longest[c], types[c].declared)));
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    // A count that succeeds is kept; a failed one is not, so the next call tries again. A reader
    // still at work is stopped and gives no more rows, so count before reading.
    int64_t row_count(int32_t *status) override
    {
        if (rows_ >= 0) return rows_;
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
            // needed may be shorter than vars_; variables past its end count as not needed.
            if (c >= needed.size() || !needed[c]) continue;
            cols += (cols.empty() ? "" : ", ") + value_expression(vars_[c].name, vars_[c].kind);
            convs.push_back({c, vars_[c].kind, uint32_t(vars_[c].length)});
            // The extra byte is the one unescape may write when a value is too long.
            if (vars_[c].kind == ValueKind::string) text_bytes += size_t(vars_[c].length) + 1;
        }
        // With no column needed, a constant still makes COPY send one line per row, so the rows
        // can be stepped through.
        if (cols.empty()) cols = "NULL";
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

}  // namespace

std::unique_ptr<InputTable> open_pg_input(const std::string &conninfo, const std::string &where,
                                          const std::string &table, bool qualified_name, std::string *error)
{
    auto in = std::make_unique<PgInput>(where);
    // On failure the PgInput is destroyed here, and its connection is closed with it.
    if (!in->describe(conninfo, table, qualified_name, error)) return nullptr;
    return in;
}

}  // namespace zyn
