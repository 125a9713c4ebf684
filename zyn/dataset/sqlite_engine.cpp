/*
** The SQLite engine (see sqlite_engine.h): one connection per database file, shared by
** the step's readers and writer; describing a table or view from its declared types;
** streaming its rows as cells, every value checked against its variable; writing a new
** table in one transaction that replaces the old one at commit. Identifiers are always
** quoted and values always bound.
*/
#include "sqlite_engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <unistd.h>

#include "../core/host_core.h"
#include "db_library.h"
#include "value_text.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

// Missing numeric values travel as NaN: the reader stores this for NULL and for blank text, and
// the writer's bind() turns a NaN back into NULL.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();
/* Whole numbers beyond this have no exact double: such a value is refused, not rounded. */
constexpr int64_t MAX_EXACT_WHOLE = int64_t(1) << 53;
constexpr size_t MAX_SHOWN_VALUE = 40;
// The upper limit of rows for one INSERT statement. begin() lowers it for wide tables so that rows
// times columns stays within MAX_BATCH_VALUES.
constexpr size_t BATCH_ROWS = 256;
constexpr size_t MAX_BATCH_VALUES = 32766;   /* parameters of one statement */

// An empty cell points here rather than at null, so it has CELL_TEXT_SLACK readable bytes behind
// it, as the last value in a reader's text buffer has.
alignas(16) constexpr char k_no_text[CELL_TEXT_SLACK] = {};

// Folds ASCII letters only, whatever the locale. SQLite's NOCASE folds the same range, so names
// compared through this function match the way the database matches them.
std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string shown_value(const char *p, size_t n)
{
    if (n <= MAX_SHOWN_VALUE) return std::string(p, n);
    return std::string(p, MAX_SHOWN_VALUE) + "...";
}

/* One open database file. The step's readers and its writer share it, so that a step
   reading and writing the same file never waits for itself. */
struct SqliteDb {
    sqlite3 *db = nullptr;
    std::string path;
    ~SqliteDb()
    {
        // sqlite3_close_v2 puts off the real close until the last statement on the connection is
        // finalized, so the order in which owners are destroyed cannot fail the close.
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

// Open connections by path. The entries are weak, so a file closes when its last reader, writer or
// input table lets go, and an expired entry stays until connect() replaces it. The map has no lock
// and the connections are opened with SQLITE_OPEN_NOMUTEX, so callers must not use them from two
// threads at once.
std::map<std::string, std::weak_ptr<SqliteDb>> &connections()
{
    static std::map<std::string, std::weak_ptr<SqliteDb>> m;
    return m;
}

/* The reason of the last failure on db, with the wait said for a lock. */
std::string reason(sqlite3 *db, int rc)
{
    // Extended result codes are switched on in connect(), and their low byte is the primary code.
    // For example SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, which is SQLITE_BUSY. Without
    // the mask such variants would miss the lock message.
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "the database is locked by another connection (waited " + lock_wait_text() +
               "; the LOCKWAIT setting gives the seconds to wait)";
    // sqlite3_errmsg describes the latest call on the connection, so take the reason before making
    // another call on it. A null db happens when not even a handle could be allocated; then the
    // code alone gives the text.
    return db != nullptr ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}

// Returns the shared connection for path, opening it when nobody holds one, or null with *error
// set. Sharing goes by the exact path string. When a live connection is found, create plays no
// part, and where is used only in messages.
std::shared_ptr<SqliteDb> connect(const std::string &path, bool create, const std::string &where, std::string *error)
{
    auto &m = connections();
    auto it = m.find(path);
    if (it != m.end())
        if (auto c = it->second.lock()) return c;
    std::error_code ec;
    // This check comes first so that a missing file gets a plain message of its own instead of
    // SQLite's general failure to open.
    if (!create && !fs::exists(path, ec)) {
        *error = where + ": the database file " + path + " does not exist.";
        return nullptr;
    }
    auto c = std::make_shared<SqliteDb>();
    c->path = path;
    int rc = sqlite3_open_v2(path.c_str(), &c->db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(c->db, 1);
        sqlite3_busy_timeout(c->db, lock_wait_ms());
        /* room for a large new table's pages before they must go to the file */
        sqlite3_exec(c->db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        /* a file that is not a database says so at its first read */
        rc = sqlite3_exec(c->db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    // SQLite usually hands back a handle even when opening fails. It sits in c, so reason() can
    // still read its message, and the return then closes it.
    if (rc != SQLITE_OK) {
        *error = where + ": the database file " + path + " cannot be opened: " + reason(c->db, rc) + ".";
        return nullptr;
    }
    // Registered only after the first read has succeeded, so a handle that failed to open is not
    // given to a later caller.
    m[path] = c;
    return c;
}

// Owns one prepared statement and finalizes it on destruction or before preparing the next.
// Copying is deleted because two owners would finalize the same statement twice. An object holding
// both a connection and a Stmt declares the connection first, so that the statement is destroyed
// before it.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt() = default;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    ~Stmt() { reset(); }
    void reset()
    {
        if (s != nullptr) sqlite3_finalize(s);
        s = nullptr;
    }
    int prepare(sqlite3 *db, const std::string &sql)
    {
        reset();
        // On failure SQLite sets s to null, so a null s means that nothing is prepared.
        // SqliteWriter::write() relies on this to tell whether the table is open.
        return sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
    }
};

/* The table or view named `table` (without regard to case): its name as stored and
   whether it is a view; false when there is none. */
bool find_member(sqlite3 *db, const std::string &table, std::string *name, bool *view, int *rc)
{
    Stmt st;
    *rc = st.prepare(db, "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 "
                         "COLLATE NOCASE ORDER BY type");
    if (*rc != SQLITE_OK) return false;
    sqlite3_bind_text(st.s, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
    *rc = sqlite3_step(st.s);
    if (*rc != SQLITE_ROW) {
        // Finding no row is not an error: *rc becomes SQLITE_OK, so that a caller seeing false can
        // tell an absent table (SQLITE_OK) from a database that could not be read (another code).
        if (*rc == SQLITE_DONE) *rc = SQLITE_OK;
        return false;
    }
    *name = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 0));
    *view = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1)), "view") == 0;
    *rc = SQLITE_OK;
    return true;
}

/* What a declared column type makes of the variable. */
struct Declared {
    bool typed = false;      /* false: infer from the values                        */
    ValueKind kind = ValueKind::number;
    int64_t length = -1;     /* a character column's declared length, -1: none      */
    bool blob = false;
};

// Maps a declared type to a kind by its text, without regard to case or leading blanks. A null
// decl, which SQLite gives for a view column that is an expression, leaves typed false, and the
// values then decide the kind.
Declared declared_type(const char *decl)
{
    Declared d;
    if (decl == nullptr) return d;
    std::string t = upper(decl);
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    if (t.empty()) return d;
    auto starts = [&](const char *p) { return t.rfind(p, 0) == 0; };
    auto has = [&](const char *p) { return t.find(p) != std::string::npos; };
    d.typed = true;
    // The order of the tests matters. DATETIME also starts with DATE, and TIMESTAMP with TIME, so
    // the longer names are tried first. INT is tried before the text names, as in SQLite's own
    // affinity rules.
    if (starts("DATETIME") || starts("TIMESTAMP")) d.kind = ValueKind::datetime;
    else if (starts("DATE")) d.kind = ValueKind::date;
    else if (starts("TIME")) d.kind = ValueKind::time;
    else if (has("INT")) d.kind = ValueKind::integer;
    else if (has("CHAR") || has("CLOB") || has("TEXT") || has("STRING")) {
        d.kind = ValueKind::string;
        size_t open = t.find('(');
        if (open != std::string::npos) {
            char *end = nullptr;
            long long n = std::strtoll(t.c_str() + open + 1, &end, 10);
            // Accepts a positive number followed by a closing parenthesis, a blank or a comma:
            // VARCHAR(20) gives 20. For TEXT, VARCHAR(0) or VARCHAR(MAX) the length stays -1, and
            // describe() then measures the values.
            if (n > 0 && end != nullptr && (*end == ')' || *end == ' ' || *end == ',')) d.length = n;
        }
    } else if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") || has("NUMBER"))
        d.kind = ValueKind::number;
    else if (has("BLOB")) d.blob = true;
    else d.typed = false;   /* a type name SQLite gives no meaning to: infer */
    return d;
}

/* Inference over the values of a column without a declared type, and the longest text. */
struct ColumnSurvey {
    // Each flag starts true and is cleared by the first value that contradicts it. The flag any
    // records that some value was looked at, so that a column of only NULLs or blanks is not taken
    // for dates.
    bool any = false, all_number = true, all_date = true, all_datetime = true;
    int64_t max_len = 0;

    void see(sqlite3_stmt *st, int i)
    {
        // The type is read before sqlite3_column_text, because that call may convert the value in
        // place and the type is undefined afterwards. The byte count is read after it, so that it
        // counts the converted text.
        int type = sqlite3_column_type(st, i);
        if (type == SQLITE_NULL || type == SQLITE_BLOB) return;
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        int64_t n = sqlite3_column_bytes(st, i);
        if (n > max_len) max_len = n;
        // A stored number rules out dates but keeps all_number as it is, so a column holding 1 and
        // the text '2.5' is still numeric. Its length as text has been counted already, in case a
        // later value turns the column into text.
        if (type != SQLITE_TEXT) {
            any = true;
            all_date = all_datetime = false;
            return;
        }
        std::string_view t = trim_blanks(std::string_view(p, size_t(n)));
        // Once neither number nor datetime is possible, the column is text and further parsing is
        // skipped. max_len was updated above, so the longest value is still found.
        if (t.empty() || (!all_number && !all_datetime)) return;
        any = true;
        double v;
        if (all_number && !parse_number(t, &v)) all_number = false;
        if (all_datetime) {
            // A plain date leaves both date flags standing; a datetime clears only all_date. A
            // column mixing the two therefore ends as datetime, and one value that is neither
            // clears both.
            if (parse_iso_date(t, &v)) return;
            all_date = false;
            if (!parse_iso_datetime(t, &v)) all_datetime = false;
        }
    }
    ValueKind kind() const
    {
        // A column with no usable values becomes numeric. Dates are tested before datetimes
        // because all_datetime is also still true for a column of dates alone.
        if (!any || all_number) return ValueKind::number;
        if (all_date) return ValueKind::date;
        if (all_datetime) return ValueKind::datetime;
        return ValueKind::string;
    }
};

/* ---- reading ---- */

class SqliteReader final : public TableReader {
public:
    struct Convert {
        uint32_t column;      /* variable number - 1                            */
        int stmt_column;      /* its column in the statement                   */
        ValueKind kind;
        uint32_t length;      /* longest character value                       */
    };

    // Cells are indexed by variable, not by statement column, and start empty and zero. Variables
    // that were not asked for keep that state for the whole read. text_bytes must be the sum of
    // the lengths of the character columns in convs, since next() copies into text_ without
    // another bound.
    SqliteReader(std::shared_ptr<SqliteDb> db, std::string where, const std::vector<Variable> &vars,
                 std::vector<Convert> convs, int rowid_column, size_t text_bytes)
        : db_(std::move(db)), where_(std::move(where)), vars_(vars), convs_(std::move(convs)),
          rowid_column_(rowid_column), cells_(vars.size(), Cell{k_no_text, 0, 0}), text_(text_bytes + CELL_TEXT_SLACK)
    {
    }

    // A failure is also kept in the reader, so the first next() or skip() returns it even when the
    // caller ignores the result here.
    int32_t start(const std::string &sql)
    {
        int rc = st_.prepare(db_->db, sql);
        if (rc != SQLITE_OK) return fail([&] { return where_ + ": the table cannot be read: " + reason(db_->db, rc) + "."; });
        return 0;
    }

    // Reads one row into cells_. Character values are packed one after another into text_, because
    // SQLite's own pointers die at the next step. The cells' text is therefore valid until the
    // next call, which fills the buffer again from its start. A value that cannot be held stops
    // the read for good: failure is set and later calls return it at once.
    int32_t next() noexcept override
    {
        at_row = false;
        if (failure != 0) return failure;
        int rc = step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? STATUS_EOD : failure;
        char *text = text_.data();
        for (const Convert &c : convs_) {
            Cell &cell = cells_[c.column];
            // Taken before any text conversion, after which SQLite no longer defines the type.
            int type = sqlite3_column_type(st_.s, c.stmt_column);
            if (c.kind == ValueKind::string) {
                if (type == SQLITE_NULL) {
                    cell.text = k_no_text;
                    cell.len = 0;
                    continue;
                }
                if (type == SQLITE_BLOB) return refuse(c, "a BLOB value, which is not text");
                const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st_.s, c.stmt_column));
                uint32_t n = uint32_t(sqlite3_column_bytes(st_.s, c.stmt_column));
                // SQLite does not enforce a declared length, so a VARCHAR(4) column may hold 10
                // bytes. This check is also what keeps the copy below inside text_, whose size is
                // the sum of these lengths plus the slack.
                if (n > c.length) return too_long(c, n);
                std::memcpy(text, p, n);
                cell.text = text;
                cell.len = n;
                text += n;
                continue;
            }
            if (!number(c, type, &cell.number)) return failure;
        }
        at_row = true;
        return 0;
    }

    // Passes over a row without converting it, so a value that next() would refuse does not matter
    // here. The row still counts in row_, and the cells keep what an earlier next() left.
    int32_t skip() noexcept override
    {
        at_row = false;
        if (failure != 0) return failure;
        int rc = step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? STATUS_EOD : failure;
        return 0;
    }

    const Cell *cells() const override { return cells_.data(); }

private:
    int step() noexcept
    {
        // After the last row the statement has been finalized, so further calls answer from done_
        // instead of stepping a null statement.
        if (done_) return SQLITE_DONE;
        int rc = sqlite3_step(st_.s);
        if (rc == SQLITE_ROW) {
            ++row_;
            return rc;
        }
        if (rc == SQLITE_DONE) {
            done_ = true;
            // Finalizing here rather than in the destructor matters to a step that replaces the
            // table it reads: SQLite refuses to drop a table while a SELECT on the same connection
            // is still active.
            st_.reset();   /* the read lock goes with the statement */
            return rc;
        }
        fail([&] { return where_ + ": reading row " + std::to_string(row_ + 1) + " failed: " + reason(db_->db, rc) + "."; });
        return rc;
    }

    /* The value of a numeric variable; false with the failure set when it does not fit. */
    bool number(const Convert &c, int type, double *out) noexcept
    {
        switch (type) {
        case SQLITE_NULL: *out = k_missing; return true;
        case SQLITE_INTEGER: {
            sqlite3_int64 v = sqlite3_column_int64(st_.s, c.stmt_column);
            // The limit is 2^53 = 9007199254740992, which is itself accepted. 9007199254740993
            // would turn into its neighbour as a double, so it is refused.
            if (v > MAX_EXACT_WHOLE || v < -MAX_EXACT_WHOLE) {
                refuse(c, "the whole number " + std::to_string(v) + ", which has no exact numeric value");
                return false;
            }
            *out = double(v);
            return true;
        }
        case SQLITE_FLOAT: {
            double v = sqlite3_column_double(st_.s, c.stmt_column);
            // Integers and dates must be whole: 2.0 passes and 2.5 is refused. The other numeric
            // kinds may carry a fraction. SQLite stores NaN as NULL, so a value that is not finite
            // here is an infinity.
            bool whole_only = c.kind == ValueKind::integer || c.kind == ValueKind::date;
            if (!std::isfinite(v) || (whole_only && v != std::floor(v))) {
                char t[SHORTEST_NUMBER_MAX];
                size_t n = std::isfinite(v) ? number_to_chars(v, t) : 0;
                refuse(c, (n ? "the value " + std::string(t, n) : std::string("an infinite value")) + ", which is not " +
                              kind_noun(c.kind));
                return false;
            }
            *out = v;
            return true;
        }
        case SQLITE_TEXT: {
            const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st_.s, c.stmt_column));
            size_t n = size_t(sqlite3_column_bytes(st_.s, c.stmt_column));
            std::string_view t = trim_blanks(std::string_view(p, n));
            // Blank text in a numeric column counts as missing, not as an error. The survey in
            // describe() passes over blanks in the same way, so a column inferred as numeric can
            // contain them.
            if (t.empty()) {
                *out = k_missing;
                return true;
            }
            if (parse_value(c.kind, t, out)) return true;
            refuse(c, "the text '" + shown_value(p, n) + "', which is not " + kind_noun(c.kind));
            return false;
        }
        default: refuse(c, "a BLOB value, which is not " + std::string(kind_noun(c.kind))); return false;
        }
    }

    std::string at(const Convert &c) const
    {
        // The rowid lets the user find the row in the table directly. Views and tables without a
        // rowid get the position in this read instead, counted from 1 because step() adds one
        // before the row is converted.
        std::string row = rowid_column_ >= 0 && st_.s != nullptr
                              ? "rowid " + std::to_string(sqlite3_column_int64(st_.s, rowid_column_))
                              : "row " + std::to_string(row_);
        return where_ + ", " + row + ", column " + vars_[c.column].name + ": ";
    }

    [[gnu::noinline, gnu::cold]] int32_t refuse(const Convert &c, const std::string &what) noexcept
    {
        return fail([&] {
            return at(c) + what + (c.kind == ValueKind::string ? " for character variable " : " for numeric variable ") +
                   vars_[c.column].name + ".";
        });
    }

    [[gnu::noinline, gnu::cold]] int32_t too_long(const Convert &c, uint32_t n) noexcept
    {
        return fail([&] {
            return at(c) + "the value of " + std::to_string(n) + " bytes is longer than the length " +
                   std::to_string(c.length) + " of character variable " + vars_[c.column].name + ".";
        });
    }

    // The message comes as a callable so that it is built inside the try: an exception while
    // joining the strings becomes a fixed status instead of leaving a noexcept function.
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

    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    // A reference to the SqliteInput's own list, so the input table must outlive its readers. The
    // connection, by contrast, is held jointly.
    const std::vector<Variable> &vars_;
    std::vector<Convert> convs_;
    int rowid_column_;
    std::vector<Cell> cells_;
    std::vector<char> text_;   /* the row's character values, then CELL_TEXT_SLACK bytes */
    Stmt st_;
    int64_t row_ = 0;
    bool done_ = false;
};

class SqliteInput final : public InputTable {
public:
    SqliteInput(std::shared_ptr<SqliteDb> db, std::string where) : db_(std::move(db)), where_(std::move(where)) {}

    // Must succeed before the other methods are used, since it sets name_, vars_ and rowid_. It
    // prepares a SELECT * without running it to get names and declared types, then scans the table
    // once if some columns need it.
    bool describe(const std::string &table, std::string *error)
    {
        sqlite3 *db = db_->db;
        bool view = false;
        int rc;
        if (!find_member(db, table, &name_, &view, &rc)) {
            *error = rc != SQLITE_OK ? where_ + ": the database cannot be read: " + reason(db, rc) + "."
                                     : where_ + " does not exist (no table or view " + table + " in " + db_->path + ").";
            return false;
        }
        Stmt st;
        rc = st.prepare(db, "SELECT * FROM " + quote_identifier(name_));
        if (rc != SQLITE_OK) {
            *error = where_ + ": " + (view ? "view " : "table ") + name_ + " cannot be read: " + reason(db, rc) + ".";
            return false;
        }
        int n = sqlite3_column_count(st.s);
        std::vector<std::string> names;
        std::vector<Declared> decl;
        for (int i = 0; i < n; ++i) {
            const char *nm = sqlite3_column_name(st.s, i);
            names.emplace_back(nm != nullptr ? nm : "");
            decl.push_back(declared_type(sqlite3_column_decltype(st.s, i)));
        }
        st.reset();
        if (!check_column_names(names, where_, name_, error)) return false;
        // One BLOB column refuses the whole table, even if the step would not use that column,
        // because the variables are settled before it is known which are needed.
        for (int i = 0; i < n; ++i)
            if (decl[size_t(i)].blob) {
                *error = where_ + ": column " + names[size_t(i)] + " is declared BLOB, which no variable can hold. "
                         "Read it through a view that makes it text, for example: CREATE VIEW v AS SELECT ..., CAST(" +
                         quote_identifier(names[size_t(i)]) + " AS TEXT) AS " + names[size_t(i)] + " FROM " +
                         quote_identifier(name_) + ";";
                return false;
            }
        if (!view) find_rowid(names);

        /* one pass over the columns whose kind or length only the values tell */
        std::vector<int> surveyed;
        // Surveyed are the columns without a usable type and the character columns without a
        // length. For id INTEGER, name TEXT, code VARCHAR(4) and an untyped x, surveyed is {1, 3},
        // and the query returns name as its column 0 and x as its column 1.
        std::string cols;
        for (int i = 0; i < n; ++i) {
            const Declared &d = decl[size_t(i)];
            if (d.typed && !(d.kind == ValueKind::string && d.length < 0)) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_identifier(names[size_t(i)]);
            surveyed.push_back(i);
        }
        std::vector<ColumnSurvey> survey(surveyed.size());
        if (!surveyed.empty()) {
            rc = st.prepare(db, "SELECT " + cols + " FROM " + quote_identifier(name_));
            if (rc == SQLITE_OK)
                while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
                    for (size_t k = 0; k < surveyed.size(); ++k) survey[k].see(st.s, int(k));
            // One test covers both a failed prepare and a scan that broke off, since a complete
            // scan ends with SQLITE_DONE.
            if (rc != SQLITE_DONE) {
                *error = where_ + ": the values of " + name_ + " cannot be read: " + reason(db, rc) + ".";
                return false;
            }
            st.reset();
        }
        size_t k = 0;
        for (int i = 0; i < n; ++i) {
            const Declared &d = decl[size_t(i)];
            ValueKind kind = d.kind;
            int64_t length = d.length;
            // surveyed is in ascending order, so k moves along it in step with i. A declared
            // character column keeps its kind and takes just its length from the values.
            if (k < surveyed.size() && surveyed[k] == i) {
                if (!d.typed) kind = survey[k].kind();
                length = survey[k].max_len;
                ++k;
            }
            vars_.push_back(db_variable(names[size_t(i)], kind, length));
        }
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    int64_t row_count(int32_t *status) override
    {
        // The count is kept after the first success; -1 means not counted yet. A failure is not
        // kept, so a later call tries again.
        if (rows_ >= 0) return rows_;
        Stmt st;
        int rc = st.prepare(db_->db, "SELECT count(*) FROM " + quote_identifier(name_));
        if (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) return rows_ = sqlite3_column_int64(st.s, 0);
        *status = host_status(where_ + ": the rows cannot be counted: " + reason(db_->db, rc) + ".");
        return -1;
    }

    // Selects only the needed variables; a needed list shorter than vars_ counts as false for the
    // rest. If variables 1 and 3 are needed, they become statement columns 0 and 1, and the rowid,
    // if there is one, becomes column 2.
    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        std::vector<SqliteReader::Convert> convs;
        std::string cols;
        size_t text_bytes = 0;
        for (uint32_t c = 0; c < vars_.size(); ++c) {
            if (c >= needed.size() || !needed[c]) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_identifier(vars_[c].name);
            convs.push_back({c, int(convs.size()), vars_[c].kind, uint32_t(vars_[c].length)});
            if (vars_[c].kind == ValueKind::string) text_bytes += size_t(vars_[c].length);
        }
        int rowid_column = -1;
        std::string order;
        if (!rowid_.empty()) {
            rowid_column = int(convs.size());
            if (!cols.empty()) cols += ", ";
            cols += rowid_;
            // Rowid order makes repeated reads deliver the rows in the same sequence. Without a
            // rowid no order is asked for.
            order = " ORDER BY " + rowid_;
        }
        // With no columns wanted and no rowid, the statement must still yield one row per table
        // row, so that the caller can count them.
        if (cols.empty()) cols = "NULL";
        auto r = std::make_unique<SqliteReader>(db_, where_, vars_, std::move(convs), rowid_column, text_bytes);
        // The status is not looked at here: a failed start is remembered in the reader and comes
        // back from its first next().
        r->start("SELECT " + cols + " FROM " + quote_identifier(name_) + order);
        return r;
    }

private:
    /* The name that reaches a table's rowid (none for a table WITHOUT ROWID). */
    void find_rowid(const std::vector<std::string> &names)
    {
        // A real column called rowid hides the built-in one, so the first alias that no column
        // uses is tried. If that one does not prepare, the table has no rowid, and the remaining
        // aliases would fail in the same way, hence the return after one attempt.
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (const std::string &n : names) taken = taken || upper(n) == upper(alias);
            if (taken) continue;
            Stmt st;
            // The alias is left unquoted on purpose: SQLite may read an unknown name in double
            // quotes as a string literal, and then this test would succeed for a table without a
            // rowid.
            if (st.prepare(db_->db, std::string("SELECT ") + alias + " FROM " + quote_identifier(name_) + " LIMIT 0") ==
                SQLITE_OK)
                rowid_ = alias;
            return;
        }
    }

    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    std::string name_;     /* the table or view as stored */
    std::string rowid_;
    std::vector<Variable> vars_;
    int64_t rows_ = -1;
};

/* ---- writing ---- */

const char *declared_for(const Variable &v, std::string *buf)
{
    // These names lead declared_type() back to the same kind when the table is read: VARCHAR(12)
    // gives text of length 12, NUMERIC gives a number. For text the result points into *buf and
    // lasts until buf is next changed.
    switch (v.kind) {
    case ValueKind::string: *buf = "VARCHAR(" + std::to_string(v.length) + ")"; return buf->c_str();
    case ValueKind::integer: return "INTEGER";
    case ValueKind::date: return "DATE";
    case ValueKind::datetime: return "DATETIME";
    case ValueKind::time: return "TIME";
    case ValueKind::number: break;
    }
    return "NUMERIC";
}

class SqliteWriter final : public TableWriter {
public:
    SqliteWriter(std::string path, std::string table, std::string where)
        : path_(std::move(path)), table_(std::move(table)), where_(std::move(where))
    {
    }
    ~SqliteWriter() override { discard(); }

    // Takes the write lock, then builds the new table under a temporary name beside the old one.
    // Nothing replaces the old table before commit(), and put() and write() need this to have
    // succeeded.
    int32_t begin(const std::vector<Variable> &vars) override
    {
        vars_ = vars;
        std::string err;
        db_ = connect(path_, true, where_, &err);
        if (!db_) return status_ = host_status(err);
        sqlite3 *db = db_->db;
        // IMMEDIATE takes the write lock now, so waiting for another connection happens before any
        // row is produced. SQLite does not nest transactions, so the shared connection can carry
        // one writer's transaction at a time.
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot begin writing", rc);
        in_transaction_ = true;
        bool view = false;
        // final_ receives the name as stored, so writing trans over an existing Trans keeps the
        // spelling Trans.
        if (find_member(db, table_, &final_, &view, &rc)) {
            if (view)
                return status_ = host_status(where_ + ": " + final_ + " is a view; a view is not replaced by a new table.");
            replaces_ = true;
        } else if (rc != SQLITE_OK) {
            return fail("cannot read the database", rc);
        } else {
            final_ = table_;
        }
        /* a name of our own that no table has */
        std::string own;
        // Tries a name such as trans__zyn_new_4711, then trans__zyn_new_4711_1 and so on. A lookup
        // that fails also ends the loop; the CREATE TABLE below then reports the trouble.
        for (int k = 0;; ++k) {
            own = final_ + "__zyn_new_" + std::to_string(::getpid()) + (k ? "_" + std::to_string(k) : "");
            std::string found;
            bool v;
            if (!find_member(db, own, &found, &v, &rc)) break;
        }
        new_ = own;
        std::string sql = "CREATE TABLE " + quote_identifier(new_) + " (", decl;
        for (size_t c = 0; c < vars_.size(); ++c)
            sql += (c ? ", " : "") + quote_identifier(vars_[c].name) + " " + declared_for(vars_[c], &decl);
        sql += ")";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot create the new table", rc);
        /* Rows go in BATCH_ROWS at a time through one statement: the statement's own
           cost (start, halt, reset) is then paid once a batch, not once a row. */
        size_t width = std::max<size_t>(vars_.size(), 1);
        // With 10 variables 32766 / 10 is 3276, cut to 256 rows; with 1000 variables it is 32
        // rows. The lower bound of 1 keeps the batch from being empty for very wide tables.
        batch_rows_ = std::clamp<size_t>(MAX_BATCH_VALUES / width, 1, BATCH_ROWS);
        rc = insert_.prepare(db, insert_sql(batch_rows_));
        if (rc == SQLITE_OK) rc = insert_one_.prepare(db, insert_sql(1));
        if (rc != SQLITE_OK) return fail("cannot write the new table", rc);
        pending_.resize(vars_.size());
        return 0;
    }

    // Stages one row apart from the batch, so a second put() without a write() simply replaces it.
    // It has no status to return, so the first value that cannot be stored is remembered in
    // unwritable_ and reported by write().
    void put(const OutValue *values) override
    {
        unwritable_ = nullptr;
        pending_text_.clear();
        for (size_t c = 0; c < vars_.size(); ++c) {
            const Variable &var = vars_[c];
            const OutValue &v = values[c];
            Slot &slot = pending_[c];
            slot = Slot{v.number, uint32_t(pending_text_.size()), 0, var.kind == ValueKind::string};
            if (var.kind == ValueKind::string) {
                pending_text_.append(v.text, v.len);
                slot.len = v.len;
                continue;
            }
            // A missing value stays a number slot holding NaN, whatever the kind, and becomes NULL
            // in bind().
            if (std::isnan(v.number)) continue;
            if (std::isinf(v.number) || iso_text_width(var.kind) == 0) {
                if (std::isinf(v.number) && unwritable_ == nullptr) unwritable_ = &var, unwritable_value_ = v.number;
                continue;
            }
            char text[ISO_EXACT_MAX];
            size_t n = iso_exact_text(v.number, var.kind, text);
            // An empty result means the value has no text form for its kind.
            if (n == 0 && unwritable_ == nullptr) unwritable_ = &var, unwritable_value_ = v.number;
            pending_text_.append(text, n);
            slot.len = uint32_t(n);
            slot.text = true;
        }
    }

    int32_t write() override
    {
        if (status_ != 0) return status_;
        if (insert_.s == nullptr) return status_ = host_status(where_ + ": the data set is not open for writing.");
        // This status is not stored in status_, so the refused row is left out of the batch while
        // the transaction and the rows before it remain.
        if (unwritable_ != nullptr) return unwritable();
        uint32_t base = uint32_t(batch_text_.size());
        batch_text_ += pending_text_;
        for (Slot slot : pending_) {
            // Slots hold offsets, not pointers, because batch_text_ may move as it grows. With 100
            // bytes already in the batch, a value at offset 4 of the staged row ends up at 104.
            // The loop works on copies, so the staged row itself is unchanged.
            slot.offset += base;
            batch_.push_back(slot);
        }
        ++rows_;
        if (batch_.size() >= batch_rows_ * vars_.size()) return flush();
        return 0;
    }

    // Everything up to COMMIT runs in the one transaction, so other connections see the old table
    // until then, and a failure at any step rolls back to it.
    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!in_transaction_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0) return status_;
        insert_.reset();
        insert_one_.reset();
        sqlite3 *db = db_->db;
        int rc = SQLITE_OK;
        // The old table must go first, because the rename needs its name to be free.
        if (replaces_) rc = sqlite3_exec(db, ("DROP TABLE " + quote_identifier(final_)).c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot drop the old table " + final_, rc);
        /* The legacy rename leaves views and triggers that name the table as they are:
           they see the new table by its name (the modern rename would refuse, since they
           name a table that was just dropped). */
        sqlite3_exec(db, "PRAGMA legacy_alter_table = ON", nullptr, nullptr, nullptr);
        rc = sqlite3_exec(db, ("ALTER TABLE " + quote_identifier(new_) + " RENAME TO " + quote_identifier(final_)).c_str(),
                          nullptr, nullptr, nullptr);
        // The setting belongs to the connection, which others share, so it is switched off again
        // whether or not the rename worked.
        sqlite3_exec(db, "PRAGMA legacy_alter_table = OFF", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot rename the new table to " + final_, rc);
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot commit the new table", rc);
        in_transaction_ = false;
        return 0;
    }

    // Can be called repeatedly, and the destructor calls it too. After a successful commit()
    // in_transaction_ is false and nothing is rolled back. The same flag keeps a writer whose
    // BEGIN failed from rolling back a transaction it did not start.
    void discard() override
    {
        insert_.reset();
        insert_one_.reset();
        batch_.clear();
        batch_text_.clear();
        if (in_transaction_ && db_) sqlite3_exec(db_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        in_transaction_ = false;
    }

    // Counts the rows accepted by write(), including those still waiting in the batch.
    int64_t rows_written() const override { return rows_; }

private:
    /* One value staged: a number, or text at offset in the batch's text. */
    struct Slot {
        double number;
        uint32_t offset, len;
        bool text;
    };

    std::string insert_sql(size_t rows) const
    {
        std::string one = "(";
        for (size_t c = 0; c < vars_.size(); ++c) one += c ? ", ?" : "?";
        one += ")";
        std::string sql = "INSERT INTO " + quote_identifier(new_) + " VALUES " + one;
        for (size_t r = 1; r < rows; ++r) sql += ", " + one;
        return sql;
    }

    /* The staged rows into the table: whole batches through the batch statement, the
       rest one by one. */
    int32_t flush()
    {
        size_t width = vars_.size(), rows = width ? batch_.size() / width : 0;
        for (size_t r = 0; r < rows;) {
            // During writing the batch is flushed exactly when full; a shorter rest is left for
            // commit(). With 600 rows of 10 variables, two batches of 256 go through insert_ and
            // the last 88 through insert_one_.
            bool whole = rows - r >= batch_rows_;
            sqlite3_stmt *s = whole ? insert_.s : insert_one_.s;
            size_t n = whole ? batch_rows_ : 1;
            for (size_t k = 0; k < n * width; ++k) bind(s, int(k + 1), batch_[r * width + k]);
            int rc = sqlite3_step(s);
            sqlite3_reset(s);
            // rows_ already includes the staged rows. With rows_ = 600, 88 staged and r = 5, the
            // row named is 600 - 83 + 1 = 518. For a failed batch statement it is the first row of
            // that batch.
            if (rc != SQLITE_DONE)
                return fail("writing row " + std::to_string(rows_ - int64_t(rows - r) + 1) + " failed", rc);
            r += n;
        }
        batch_.clear();
        batch_text_.clear();
        return 0;
    }

    void bind(sqlite3_stmt *s, int i, const Slot &v)
    {
        // The text flag is tested first, since a date slot also carries its number. SQLITE_STATIC
        // makes no copy, so batch_text_ must not change until the statement has been stepped;
        // flush() clears it after the last step, and each parameter is bound anew before the next.
        if (v.text) sqlite3_bind_text(s, i, batch_text_.data() + v.offset, int(v.len), SQLITE_STATIC);
        else if (std::isnan(v.number)) sqlite3_bind_null(s, i);
        else if (v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE))
            sqlite3_bind_int64(s, i, sqlite3_int64(v.number));
        else sqlite3_bind_double(s, i, v.number);
    }

    int32_t fail(const std::string &what, int rc)
    {
        // The message is built before discard(), because the ROLLBACK there would replace the
        // connection's error text. The stored status makes later write() and commit() calls return
        // it at once.
        status_ = host_status(where_ + ": " + what + ": " + reason(db_->db, rc) + "; the old table is untouched.");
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

    std::string path_, table_, where_;
    std::shared_ptr<SqliteDb> db_;
    std::vector<Variable> vars_;
    std::string final_, new_;
    bool replaces_ = false, in_transaction_ = false;
    Stmt insert_, insert_one_;
    size_t batch_rows_ = 1;
    std::vector<Slot> pending_, batch_;    /* the staged row; the rows not yet inserted  */
    std::string pending_text_, batch_text_;
    // Points into vars_, which begin() fills and nothing resizes while rows are written; null
    // means the staged row can be stored.
    const Variable *unwritable_ = nullptr;
    double unwritable_value_ = 0;
    int64_t rows_ = 0;
    int32_t status_ = 0;
};

/* "Data set SHOP.TRANS (table trans of shop.db)", or the quoted name as written. */
std::string where_text(const Location &loc, const DbTarget &t)
{
    if (!loc.path.empty()) return "Data set " + loc.display;
    // Only the file name is shown: data/shop.db gives (shop.db).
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
        // Opened without create, so asking about a member does not make a database file. A file
        // that cannot be opened or read counts as not having the member. The connection closes
        // again on return unless someone else holds it.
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
        auto in = std::make_unique<SqliteInput>(std::move(db), where);
        // Describing at open time brings a missing table, a BLOB column or unreadable values to
        // the caller as an error here, before any reader exists.
        if (!in->describe(t->table, error)) return nullptr;
        return in;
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
        // SQLite creates a missing database file but not its folder, so the folder is checked
        // here. The database itself is not opened until the writer's begin().
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            *error = where + ": the folder " + folder.string() + " of the database file does not exist.";
            return nullptr;
        }
        /* members are written under the lower-case name, as CSV files are; a quoted
           name keeps its case (an existing table keeps its own name either way) */
        std::string table = loc.path.empty() ? lower(t->table) : t->table;
        return std::make_unique<SqliteWriter>(t->address, table, where);
    }
};

}  // namespace

StorageEngine &sqlite_engine()
{
    // One engine serves all callers. It has no fields; what is shared between steps lives in
    // connections().
    static SqliteEngine e;
    return e;
}

}  // namespace zyn
