/*
** Reading SQLite members: the variables of a table or view from its declared types
** (inferred from the values where there are none, longest texts measured in the same
** pass), and rows streamed in the member's own order as cells, every value checked
** against its variable.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "../core/host_core.h"
#include "../core/text.h"
#include "csv_messages.h"
#include "db_library.h"
#include "sqlite_db.h"
#include "value_text.h"

namespace zyn {

namespace {

// Stored for a NULL and for text that is empty once trimmed, so a numeric cell needs no separate
// missing flag.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();

// The defaults mean "nothing known": describe() surveys the values of an untyped column, and also
// those of a character column whose length stayed -1.
struct Declared {
    bool typed = false;      /* false: infer from the values                        */
    ValueKind kind = ValueKind::number;
    int64_t length = -1;     /* a character column's declared length, -1: none      */
    bool blob = false;
};

// Tests run from specific to general and the first match wins. VARCHAR(20) gives string with
// length 20, DECIMAL(8,2) gives number with no length, and a null or blank declaration stays
// untyped.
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
    // The longer prefixes come first: DATETIME also starts with DATE, and TIMESTAMP with TIME, so
    // the reverse order would lose the time or the date part.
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
            // Only a positive count ended by a bracket, blank or comma is taken. VARCHAR(20 CHAR)
            // gives 20, while VARCHAR(MAX) parses to 0 and leaves -1, which makes describe()
            // measure the column.
            if (n > 0 && end != nullptr && (*end == ')' || *end == ' ' || *end == ',')) d.length = n;
        }
    } else if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL") || has("NUMBER"))
        d.kind = ValueKind::number;
    else if (has("BLOB")) d.blob = true;
    else d.typed = false;   /* a type name SQLite gives no meaning to: infer */
    return d;
}

/* Inference over the values of a column without a declared type (texts as CSV values
   are, values stored as numbers as numbers), and the longest text. */
struct ColumnSurvey {
    ColumnGuess guess;
    int64_t max_len = 0;

    // Runs for each row of the survey statement; i is the column's place in that statement, not in
    // the table.
    void see(sqlite3_stmt *st, int i)
    {
        // The storage type is asked for before sqlite3_column_text, because that call may convert
        // the value and the type is then no longer reliable.
        int type = sqlite3_column_type(st, i);
        // NULLs and BLOBs influence neither kind nor length. A BLOB is met again in next(), which
        // refuses it.
        if (type == SQLITE_NULL || type == SQLITE_BLOB) return;
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        // Asked for after the text call, so it is the byte length of the text form, also for a
        // value stored as a number.
        int64_t n = sqlite3_column_bytes(st, i);
        if (n > max_len) max_len = n;
        uint32_t len = uint32_t(std::min<int64_t>(n, UINT32_MAX));
        if (type == SQLITE_TEXT) guess.see(p, len);
        else guess.see_number(len);
    }
    ValueKind kind() const { return guess.kind(); }
};

// Call start() once, then next() or skip() until STATUS_EOD or a failure. A failure sticks: later
// calls return the same status without touching the statement. Cells and their texts live in
// buffers reused for each row, so they hold only until the following next().
class SqliteReader final : public TableReader {
public:
    struct Convert {
        uint32_t column;      /* variable number - 1                            */
        int stmt_column;      /* its column in the statement                   */
        ValueKind kind;
        uint32_t length;      /* longest character value                       */
    };

    // There is a cell for every variable, also for those not asked for, which keep their initial
    // empty cell. text_bytes has to be the sum of the lengths of the character variables in convs,
    // since next() relies on it for room.
    SqliteReader(std::shared_ptr<SqliteDb> db, std::string where, const std::vector<Variable> &vars,
                 std::vector<Convert> convs, int rowid_column, size_t text_bytes)
        : db_(std::move(db)), where_(std::move(where)), vars_(vars), convs_(std::move(convs)),
          rowid_column_(rowid_column), cells_(vars.size(), Cell{DB_NO_TEXT, 0, 0}), text_(text_bytes + CELL_TEXT_SLACK)
    {
    }

    // Only prepares. An error is also kept in failure, so a caller may ignore the result and will
    // get it from the first next() or skip().
    int32_t start(const std::string &sql)
    {
        int rc = st_.prepare(db_->db, sql);
        if (rc != SQLITE_OK) return fail([&] { return where_ + ": the table cannot be read: " + reason(db_->db, rc) + "."; });
        return 0;
    }

    int32_t next() noexcept override
    {
        // Cleared first, so that no early return leaves the reader claiming a row; it is set again
        // only after every cell has been converted.
        at_row = false;
        if (failure != 0) return failure;
        int rc = step();
        // For anything but a row or the end, step() has already recorded the failure.
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? STATUS_EOD : failure;
        // Each row packs its texts from the start of the buffer. With values 'abc' and 'xy' the
        // cells point at offsets 0 and 3 with lengths 3 and 2.
        char *text = text_.data();
        for (const Convert &c : convs_) {
            Cell &cell = cells_[c.column];
            int type = sqlite3_column_type(st_.s, c.stmt_column);
            if (c.kind == ValueKind::string) {
                if (type == SQLITE_NULL) {
                    cell.text = DB_NO_TEXT;
                    cell.len = 0;
                    continue;
                }
                if (type == SQLITE_BLOB) return refuse(c, "a BLOB value, which is not text");
                // A number stored in a character column is turned into text by SQLite here, so 42
                // arrives as '42'.
                const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st_.s, c.stmt_column));
                uint32_t n = uint32_t(sqlite3_column_bytes(st_.s, c.stmt_column));
                // Longer values are refused, not cut. This check also bounds the copy below: no
                // value exceeds its length, so the row fits the summed buffer.
                if (n > c.length) return too_long(c, n);
                // Copied because SQLite's pointer dies with the next step or reset of the
                // statement.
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

    // Moves on without converting, so values in a skipped row are not checked; the row still
    // counts in the numbers used by messages.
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
        // The statement has been given up at the end, so repeated calls must answer from the flag
        // and not step it again.
        if (done_) return SQLITE_DONE;
        int rc = sqlite3_step(st_.s);
        if (rc == SQLITE_ROW) {
            ++row_;
            return rc;
        }
        if (rc == SQLITE_DONE) {
            done_ = true;
            st_.reset();   /* the read lock goes with the statement */
            return rc;
        }
        // row_ counts rows delivered, so the one that failed is the next: after 41 good rows the
        // message names row 42.
        fail([&] { return where_ + ": reading row " + std::to_string(row_ + 1) + " failed: " + reason(db_->db, rc) + "."; });
        return rc;
    }

    /* The value of a numeric variable; false with the failure set when it does not fit. */
    bool number(const Convert &c, int type, double *out) noexcept
    {
        // Dispatches on how this value is stored, not on the declared type, since SQLite lets each
        // row of a column differ.
        switch (type) {
        case SQLITE_NULL: *out = k_missing; return true;
        case SQLITE_INTEGER: {
            sqlite3_int64 v = sqlite3_column_int64(st_.s, c.stmt_column);
            // Beyond this bound neighbouring whole numbers can share one double, so the value is
            // refused rather than silently rounded.
            if (v > MAX_EXACT_WHOLE || v < -MAX_EXACT_WHOLE) {
                refuse(c, "the whole number " + std::to_string(v) + ", which has no exact numeric value");
                return false;
            }
            *out = double(v);
            return true;
        }
        case SQLITE_FLOAT: {
            double v = sqlite3_column_double(st_.s, c.stmt_column);
            // For integer and date variables 3.0 passes and 3.5 is refused; number, time and
            // datetime accept fractions.
            bool whole_only = c.kind == ValueKind::integer || c.kind == ValueKind::date;
            if (!std::isfinite(v) || (whole_only && v != std::floor(v))) {
                char t[SHORTEST_NUMBER_MAX];
                // A length of 0 marks the infinite case and picks the other wording below.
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
            // The trimmed view is what gets parsed, but the message shows the value as stored.
            std::string_view t = trim_blanks(std::string_view(p, n));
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

    // Prefers the rowid, with which the user can find the row even after deletions; the running
    // row number serves where there is none.
    std::string at(const Convert &c) const
    {
        std::string row = rowid_column_ >= 0 && st_.s != nullptr
                              ? "rowid " + std::to_string(sqlite3_column_int64(st_.s, rowid_column_))
                              : "row " + std::to_string(row_);
        return where_ + ", " + row + ", column " + vars_[c.column].name + ": ";
    }

    // Returns the failure status, so next() can return it directly, while number() ignores it and
    // returns false.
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

    // The one place where this class sets failure. It takes a callable, so the message is put
    // together only on the failing path.
    template <class Text>
    [[gnu::noinline, gnu::cold]] int32_t fail(Text &&text) noexcept
    {
        at_row = false;
        return failure = failing_status(text);
    }

    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    // A reference to the vector inside the SqliteInput that made this reader, so that input must
    // outlive the reader.
    const std::vector<Variable> &vars_;
    std::vector<Convert> convs_;
    // Place of the rowid in the statement, -1 when it is not selected.
    int rowid_column_;
    std::vector<Cell> cells_;
    std::vector<char> text_;   /* the row's character values, then CELL_TEXT_SLACK bytes */
    // Declared after db_, hence destroyed before this reader's share of the database is released.
    Stmt st_;
    int64_t row_ = 0;
    bool done_ = false;
};

// describe() must succeed before any other method is used, as it fills the name, the rowid alias
// and the variables they work from; open_sqlite_input sees to that.
class SqliteInput final : public InputTable {
public:
    SqliteInput(std::shared_ptr<SqliteDb> db, std::string where) : db_(std::move(db)), where_(std::move(where)) {}

    // Finds the member, reads column names and declared types, then scans the data only for
    // columns that need it. On failure it returns false with *error set.
    bool describe(const std::string &table, std::string *error)
    {
        sqlite3 *db = db_->db;
        bool view = false;
        int rc;
        // rc separates the two failures: an error while searching, or a search that worked and
        // found nothing.
        if (!find_member(db, table, &name_, &view, &rc)) {
            *error = rc != SQLITE_OK ? where_ + ": the database cannot be read: " + reason(db, rc) + "."
                                     : where_ + " does not exist (no table or view " + table + " in " + db_->path + ").";
            return false;
        }
        Stmt st;
        // Prepared but never stepped: names and declared types are available without reading a
        // row.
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
            // SQLite gives a null declared type for a view column that is an expression, which
            // makes that column inferred.
            decl.push_back(declared_type(sqlite3_column_decltype(st.s, i)));
        }
        st.reset();
        if (!check_column_names(names, where_, name_, error)) return false;
        for (int i = 0; i < n; ++i)
            if (decl[size_t(i)].blob) {
                *error = where_ + ": column " + names[size_t(i)] + " is declared BLOB, which no variable can hold. "
                         "Read it through a view that makes it text, for example: CREATE VIEW v AS SELECT ..., CAST(" +
                         quote_identifier(names[size_t(i)]) + " AS TEXT) AS " + names[size_t(i)] + " FROM " +
                         quote_identifier(name_) + ";";
                return false;
            }
        // A view gets no rowid, so its rows are read without an ORDER BY and messages count rows.
        if (!view) find_rowid(names);

        /* one pass over the columns whose kind or length only the values tell */
        std::vector<int> surveyed;
        std::string cols;
        for (int i = 0; i < n; ++i) {
            const Declared &d = decl[size_t(i)];
            // INTEGER and VARCHAR(20) are skipped; TEXT is surveyed for its length, an undeclared
            // column for kind and length.
            if (d.typed && !(d.kind == ValueKind::string && d.length < 0)) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_identifier(names[size_t(i)]);
            surveyed.push_back(i);
        }
        std::vector<ColumnSurvey> survey(surveyed.size());
        // With nothing to survey the full scan is saved, and a SELECT with an empty column list is
        // avoided.
        if (!surveyed.empty()) {
            rc = st.prepare(db, "SELECT " + cols + " FROM " + quote_identifier(name_));
            if (rc == SQLITE_OK)
                while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
                    for (size_t k = 0; k < surveyed.size(); ++k) survey[k].see(st.s, int(k));
            // Covers both a failed prepare and a failed step, as rc is SQLITE_DONE only when the
            // scan reached the end.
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
            // surveyed is in ascending order, so one cursor k is enough. For id INTEGER, name
            // TEXT, code VARCHAR(8) it holds just 1: name takes its longest value as length, code
            // keeps 8.
            if (k < surveyed.size() && surveyed[k] == i) {
                // A column declared as text stays a string even if all its values look like
                // numbers; only its length comes from the survey.
                if (!d.typed) kind = survey[k].kind();
                length = survey[k].max_len;
                ++k;
            }
            vars_.push_back(db_variable(names[size_t(i)], kind, length));
        }
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    // The count is kept after the first success. On failure it returns -1 with *status set and
    // keeps nothing, so a later call tries again.
    int64_t row_count(int32_t *status) override
    {
        if (rows_ >= 0) return rows_;
        Stmt st;
        int rc = st.prepare(db_->db, "SELECT count(*) FROM " + quote_identifier(name_));
        if (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) return rows_ = sqlite3_column_int64(st.s, 0);
        *status = host_status(where_ + ": the rows cannot be counted: " + reason(db_->db, rc) + ".");
        return -1;
    }

    // With needed {true, false, true} over a, b, c and a rowid, this selects a, c, rowid ordered
    // by rowid; a and c become statement columns 0 and 1, the rowid 2.
    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        std::vector<SqliteReader::Convert> convs;
        std::string cols;
        size_t text_bytes = 0;
        for (uint32_t c = 0; c < vars_.size(); ++c) {
            // Variables past the end of needed count as not needed.
            if (c >= needed.size() || !needed[c]) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_identifier(vars_[c].name);
            // The size before the push is the column's place in the select list, so both must grow
            // together.
            convs.push_back({c, int(convs.size()), vars_[c].kind, uint32_t(vars_[c].length)});
            if (vars_[c].kind == ValueKind::string) text_bytes += size_t(vars_[c].length);
        }
        int rowid_column = -1;
        std::string order;
        if (!rowid_.empty()) {
            // The rowid goes last, leaving the statement columns of the variables unshifted.
            rowid_column = int(convs.size());
            if (!cols.empty()) cols += ", ";
            cols += rowid_;
            order = " ORDER BY " + rowid_;
        }
        // With no variable and no rowid, selecting NULL still yields one result per row, so rows
        // can be stepped through.
        if (cols.empty()) cols = "NULL";
        auto r = std::make_unique<SqliteReader>(db_, where_, vars_, std::move(convs), rowid_column, text_bytes);
        // The result is dropped on purpose: the reader keeps the failure and its first next() or
        // skip() returns it.
        r->start("SELECT " + cols + " FROM " + quote_identifier(name_) + order);
        return r;
    }

private:
    /* The name that reaches a table's rowid (none for a table WITHOUT ROWID). */
    void find_rowid(const std::vector<std::string> &names)
    {
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            // A real column called rowid hides the alias, and SQLite ignores case in names, so
            // Rowid blocks it too.
            for (const std::string &n : names) taken = taken || same_nocase(n, alias);
            if (taken) continue;
            Stmt st;
            if (st.prepare(db_->db, std::string("SELECT ") + alias + " FROM " + quote_identifier(name_) + " LIMIT 0") ==
                SQLITE_OK)
                rowid_ = alias;
            // Only the first free alias is tried. The three mean the same, so if it does not
            // prepare the others would not either, and rowid_ stays empty.
            return;
        }
    }

    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    std::string name_;     /* the table or view as stored */
    // Empty when there is none; reader() then neither selects nor orders by it.
    std::string rowid_;
    std::vector<Variable> vars_;
    // Negative until row_count() has succeeded, so a counted 0 is kept as well.
    int64_t rows_ = -1;
};

}  // namespace

// Returns null with *error set when describe() fails, so a returned input always has its variables
// ready.
std::unique_ptr<InputTable> open_sqlite_input(std::shared_ptr<SqliteDb> db, const std::string &where,
                                              const std::string &table, std::string *error)
{
    auto in = std::make_unique<SqliteInput>(std::move(db), where);
    if (!in->describe(table, error)) return nullptr;
    return in;
}

}  // namespace zyn
