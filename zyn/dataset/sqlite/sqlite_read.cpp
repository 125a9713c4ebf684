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

#include "../../core/host_core.h"
#include "../../core/progress.h"
#include "../../core/text.h"
#include "../db_library.h"
#include "sqlite_db.h"
#include "../value_text.h"

namespace zyn {

namespace {

// NaN is how a missing numeric value appears in a cell: number() gives it for NULL and for text
// that is blank.
constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();
// step() masks the row count with PROGRESS_ROWS - 1 instead of dividing, which works only for a
// power of 2.
constexpr int64_t PROGRESS_ROWS = 1024;   /* rows between reports of progress (a power of 2) */

// What a column's declaration tells describe(). A column left untyped, or a character column
// without a length, has its values surveyed before its variable is made.
struct Declared {
    bool typed = false;      /* false: infer from the values                        */
    ValueKind kind = ValueKind::number;
    int64_t length = -1;     /* a character column's declared length, -1: none      */
    bool blob = false;
};

// Maps a declared type to a variable kind by its leading word or by a fragment of it, in upper
// case. A null declaration, which SQLite gives for a view column that is an expression, and an
// empty one both leave the column untyped.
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
    // The longer names come first: "DATETIME" also starts with "DATE", and "TIMESTAMP" with
    // "TIME", so the other order would lose the time of day or the date.
    if (starts("DATETIME") || starts("TIMESTAMP")) d.kind = ValueKind::datetime;
    else if (starts("DATE")) d.kind = ValueKind::date;
    else if (starts("TIME")) d.kind = ValueKind::time;
    else if (has("INT")) d.kind = ValueKind::integer;
    else if (has("CHAR") || has("CLOB") || has("TEXT") || has("STRING")) {
        d.kind = ValueKind::string;
        size_t open = t.find('(');
        if (open != std::string::npos) {
            char *end = nullptr;
            // "VARCHAR(20)" parses to 20 and stops at ')', so the length is 20. "VARCHAR(MAX)"
            // parses to 0, so the length stays -1 and is measured from the values instead.
            long long n = std::strtoll(t.c_str() + open + 1, &end, 10);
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

    // Takes column i of the current row into the guess. NULLs and BLOBs leave the guess and the
    // length as they are; a BLOB is refused later, when a reader delivers its row.
    void see(sqlite3_stmt *st, int i)
    {
        // The type is read before the text is asked for, because sqlite3_column_text may convert
        // the value and the type is then no longer defined.
        int type = sqlite3_column_type(st, i);
        if (type == SQLITE_NULL || type == SQLITE_BLOB) return;
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        int64_t n = sqlite3_column_bytes(st, i);
        // Numbers count by the length of their text too (1234 counts 4 bytes), since a character
        // variable receives them as that text.
        if (n > max_len) max_len = n;
        uint32_t len = uint32_t(std::min<int64_t>(n, UINT32_MAX));
        if (type == SQLITE_TEXT) guess.see(p, len);
        else guess.see_number(len);
    }
    ValueKind kind() const { return guess.kind(); }
};

// Streams one prepared statement. start() prepares it, then each next() steps one row and converts
// it into cells(), while skip() steps without converting. The first failure is kept and returned
// by every later next() or skip().
class SqliteReader final : public TableReader {
public:
    // How one needed column gets from the statement to its cell. The two indexes differ as soon as
    // an earlier variable is not needed.
    struct Convert {
        uint32_t column;      /* variable number - 1                            */
        int stmt_column;      /* its column in the statement                   */
        ValueKind kind;
        uint32_t length;      /* longest character value                       */
    };

    /* `unit`: the bytes of progress a row stands for (0: none); `rowid_base`: the rowid
       of offset 0 of places. */
    SqliteReader(std::shared_ptr<SqliteDb> db, std::string where, const std::vector<Variable> &vars,
                 std::vector<Convert> convs, int rowid_column, size_t text_bytes, int64_t unit, int64_t rowid_base)
        : db_(std::move(db)), where_(std::move(where)), vars_(vars), convs_(std::move(convs)),
          rowid_column_(rowid_column), cells_(vars.size(), Cell{DB_NO_TEXT, 0, 0}), text_(text_bytes + CELL_TEXT_SLACK),
          unit_(unit), rowid_base_(rowid_base)
    {
    }

    /* Prepares the statement; `bounds` are bound to ?1 and ?2 when given. */
    int32_t start(const std::string &sql, const int64_t *bounds = nullptr)
    {
        // The connection is null when span_reader() could not reconnect in a forked worker. The
        // failure is recorded here and comes out of the reader's first next() or skip().
        if (!db_) return fail([&] { return where_ + ": the database cannot be opened again for a part."; });
        int rc = st_.prepare(db_->db, sql);
        if (rc != SQLITE_OK) return fail([&] { return where_ + ": the table cannot be read: " + reason(db_->db, rc) + "."; });
        // The bounds are half open: rowids from bounds[0] up to but not including bounds[1], as
        // make_reader() writes the WHERE clause.
        if (bounds != nullptr) {
            sqlite3_bind_int64(st_.s, 1, bounds[0]);
            sqlite3_bind_int64(st_.s, 2, bounds[1]);
        }
        return 0;
    }

    /* The place of the row last delivered: its rowid as offset and line. */
    bool row_place(RowPlace *out) const override
    {
        if (rowid_column_ < 0 || unit_ <= 0 || st_.s == nullptr || !at_row) return false;
        int64_t rowid = sqlite3_column_int64(st_.s, rowid_column_);
        out->offset = (rowid - rowid_base_) * unit_;
        out->line = rowid;
        return true;
    }

    // Returns 0 with the cells filled, STATUS_EOD after the last row, or the failure. at_row is
    // cleared first, so a row that ends in a failure has no place.
    int32_t next() noexcept override
    {
        at_row = false;
        if (failure != 0) return failure;
        int rc = step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? STATUS_EOD : failure;
        // Character values are packed one after another in text_, which has room for the lengths
        // of all needed character variables. The length check before the copy is what keeps the
        // sum within that room.
        char *text = text_.data();
        for (const Convert &c : convs_) {
            Cell &cell = cells_[c.column];
            int type = sqlite3_column_type(st_.s, c.stmt_column);
            if (c.kind == ValueKind::string) {
                // NULL is told from an empty string by its pointer: DB_NO_TEXT here, a position in
                // text_ for the empty string. Both have length 0.
                if (type == SQLITE_NULL) {
                    cell.text = DB_NO_TEXT;
                    cell.len = 0;
                    continue;
                }
                if (type == SQLITE_BLOB) return refuse(c, "a BLOB value, which is not text");
                const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st_.s, c.stmt_column));
                uint32_t n = uint32_t(sqlite3_column_bytes(st_.s, c.stmt_column));
                // SQLite does not enforce a declared length, so a VARCHAR(20) column can hold 30
                // bytes. Such a value is refused rather than cut short.
                if (n > c.length) return too_long(c, n);
                std::memcpy(text, p, n);
                cell.text = text;
                cell.len = n;
                text += n;
                continue;
            }
            if (!number(c, type, &cell.number)) return failure;
        }
        // Set only once every needed value is converted, so that row_place() speaks of complete
        // rows.
        at_row = true;
        return 0;
    }

    // Passes over a row without looking at its values: one that next() would refuse goes
    // unreported here, and the cells keep what they held.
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
        // At the end the statement is finalized and its pointer is null, so a later call must stop
        // here and not step it again.
        if (done_) return SQLITE_DONE;
        int rc = sqlite3_step(st_.s);
        if (rc == SQLITE_ROW) {
            // Progress goes out in blocks of 1024 rows, and the end reports the rest. For 2500
            // rows of 17 bytes there are two reports of 17408, then one of 452 * 17 = 7684.
            if ((++row_ & (PROGRESS_ROWS - 1)) == 0 && unit_ > 0) progress_add_read(PROGRESS_ROWS * unit_);
            return rc;
        }
        if (rc == SQLITE_DONE) {
            done_ = true;
            if (unit_ > 0) progress_add_read((row_ & (PROGRESS_ROWS - 1)) * unit_);
            st_.reset();   /* the read lock goes with the statement */
            return rc;
        }
        // The failed step was not counted in row_, hence the + 1 to name the row being read.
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
            // A double does not hold every whole number beyond 2^53, so a value past the limit is
            // refused instead of being silently changed to a neighbour.
            if (v > MAX_EXACT_WHOLE || v < -MAX_EXACT_WHOLE) {
                refuse(c, "the whole number " + std::to_string(v) + ", which has no exact numeric value");
                return false;
            }
            *out = double(v);
            return true;
        }
        case SQLITE_FLOAT: {
            double v = sqlite3_column_double(st_.s, c.stmt_column);
            // Integers and dates must be whole: 3.0 passes and 3.5 is refused. The other numeric
            // kinds may carry a fraction.
            bool whole_only = c.kind == ValueKind::integer || c.kind == ValueKind::date;
            if (!std::isfinite(v) || (whole_only && v != std::floor(v))) {
                char t[SHORTEST_NUMBER_MAX];
                // A length of 0 marks the infinite value, which has no digits to show, and selects
                // the wording of the message.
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
            // Blank text in a numeric column counts as missing, just like NULL.
            if (t.empty()) {
                *out = k_missing;
                return true;
            }
            // The trimmed text is parsed by the rules of the variable's kind; the message below
            // shows the value as stored, with its blanks.
            if (parse_value(c.kind, t, out)) return true;
            refuse(c, "the text '" + shown_value(p, n) + "', which is not " + kind_noun(c.kind));
            return false;
        }
        default: refuse(c, "a BLOB value, which is not " + std::string(kind_noun(c.kind))); return false;
        }
    }

    // Names the place of a refused value. The rowid is preferred because the user can look it up;
    // without one it is the count of rows stepped so far, which already includes this row.
    std::string at(const Convert &c) const
    {
        std::string row = rowid_column_ >= 0 && st_.s != nullptr
                              ? "rowid " + std::to_string(sqlite3_column_int64(st_.s, rowid_column_))
                              : "row " + std::to_string(row_);
        return where_ + ", " + row + ", column " + vars_[c.column].name + ": ";
    }

    // Records the failure and returns it; number() ignores the result and returns false instead.
    // Being cold and not inlined, the building of the message stays out of the loop over the rows.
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

    // Takes a callable, so the message is put together only when something has failed. The status
    // is stored in `failure`, which next() and skip() test before they step.
    template <class Text>
    [[gnu::noinline, gnu::cold]] int32_t fail(Text &&text) noexcept
    {
        at_row = false;
        return failure = failing_status(text);
    }

    // Keeps the connection open while the reader lives. It is declared before st_, so the
    // statement is finalized first when the reader is destroyed.
    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    // Refers to the variables of the SqliteInput that made this reader, so that input must outlive
    // it.
    const std::vector<Variable> &vars_;
    std::vector<Convert> convs_;
    // The rowid's column in the statement, -1 when the member has none.
    int rowid_column_;
    std::vector<Cell> cells_;
    std::vector<char> text_;   /* the row's character values, then CELL_TEXT_SLACK bytes */
    Stmt st_;
    // Rows stepped so far, skipped ones included.
    int64_t row_ = 0;
    int64_t unit_, rowid_base_;
    bool done_ = false;
};

// A table or view as an input. describe() must succeed before anything else is used: it sets the
// stored name, the rowid name and the variables that the counts, the cuts and the readers are
// built on.
class SqliteInput final : public InputTable {
public:
    SqliteInput(std::shared_ptr<SqliteDb> db, std::string where) : db_(std::move(db)), where_(std::move(where)) {}

    // Resolves the name, takes names and declared types from a prepared statement, surveys the
    // values where those are not enough, and then makes the variables. It appends to vars_, so it
    // is meant to run once for an input.
    bool describe(const std::string &table, std::string *error)
    {
        sqlite3 *db = db_->db;
        bool view = false;
        int rc;
        // An rc of SQLITE_OK with no member found means the name does not exist; another rc means
        // the search itself failed.
        if (!find_member(db, table, &name_, &view, &rc)) {
            *error = rc != SQLITE_OK ? where_ + ": the database cannot be read: " + reason(db, rc) + "."
                                     : where_ + " does not exist (no table or view " + table + " in " + db_->path + ").";
            return false;
        }
        Stmt st;
        // Prepared but never stepped: compiling is enough to learn the columns, and it shows here
        // whether a view still works.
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
            // The names are copied because SQLite's own strings do not outlast the statement.
            names.emplace_back(nm != nullptr ? nm : "");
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
        view_ = view;
        if (!view) find_rowid(names);

        /* one pass over the columns whose kind or length only the values tell */
        std::vector<int> surveyed;
        std::string cols;
        for (int i = 0; i < n; ++i) {
            const Declared &d = decl[size_t(i)];
            // Columns whose declaration says enough are left out: INTEGER or VARCHAR(20) needs no
            // survey, TEXT needs its longest value, and an untyped column needs both kind and
            // length. If none is left, the table is not scanned at all.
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
            // One test serves both ways of failing: a prepare that failed leaves its code in rc,
            // and a completed scan leaves SQLITE_DONE.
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
            // The surveyed columns are in ascending order, so k moves forward beside i and no
            // search is needed.
            if (k < surveyed.size() && surveyed[k] == i) {
                // A declared character column keeps its kind even if its values all look like
                // numbers; just its length comes from the survey.
                if (!d.typed) kind = survey[k].kind();
                length = survey[k].max_len;
                ++k;
            }
            vars_.push_back(db_variable(names[size_t(i)], kind, length));
        }
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    // The count is kept after the first success. A failure sets *status, returns -1 and is not
    // kept, so the next call asks again.
    int64_t row_count(int32_t *status) override
    {
        if (rows_ >= 0) return rows_;
        Stmt st;
        int rc = st.prepare(db_->db, "SELECT count(*) FROM " + quote_identifier(name_));
        if (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) return rows_ = sqlite3_column_int64(st.s, 0);
        *status = host_status(where_ + ": the rows cannot be counted: " + reason(db_->db, rc) + ".");
        return -1;
    }

    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        return make_reader(needed, db_, nullptr);
    }

    /* Cutting a rowid table into parts: a place's offset is (rowid - the first rowid)
       times the width of a row (its variables' bytes), so that offsets grow with the rows
       as the bytes of a file do. Views and tables WITHOUT ROWID are read whole. */
    int64_t byte_size() const override
    {
        int64_t lo, hi;
        // Gaps count as rows: rowids 5 to 14 give 10 widths even if some of them were deleted. -1
        // says that the member cannot be cut.
        return rowid_span(&lo, &hi) ? (hi - lo + 1) * row_width() : -1;
    }

    // Turns row limits (first_row from 1, last_row inclusive, negative for no limit) and byte
    // positions into places that start at existing rows. False with *status untouched means the
    // member cannot be cut or a query failed; a failed count sets *status.
    bool cut_places(int64_t first_row, int64_t last_row, const std::vector<int64_t> &positions, RowCuts *out,
                    int32_t *status) override
    {
        int64_t lo, hi;
        if (!rowid_span(&lo, &hi)) return false;
        const int64_t w = row_width();
        int32_t count_status = 0;
        int64_t total = row_count(&count_status);
        if (total < 0) {
            *status = count_status;
            return false;
        }
        auto place = [&](int64_t rowid, int64_t rows) { return RowPlace{(rowid - lo) * w, rowid, rows}; };
        // The place just past the last row, used for any limit or position beyond the data.
        const RowPlace end = place(hi + 1, total);
        /* the rowid of row n (from 1), or none */
        auto nth = [&](int64_t n, int64_t *rowid) {
            return query_int("SELECT " + rowid_ + " FROM " + quote_identifier(name_) + " ORDER BY " + rowid_ +
                                 " LIMIT 1 OFFSET ?1",
                             n - 1, rowid);
        };
        int64_t r;
        // With rowids 5, 6 and 9 and a width of 10, first_row 3 finds rowid 9: offset 40 with 2
        // rows before it.
        out->first = first_row <= 1 ? place(lo, 0) : nth(first_row, &r) ? place(r, first_row - 1) : end;
        // The end is exclusive, so it is the place of the row after last_row.
        out->end = last_row < 0 ? end : nth(last_row + 1, &r) ? place(r, last_row) : end;
        /* positions ascend: the rows before each place are counted from the one before */
        out->at.clear();
        Stmt count;
        if (count.prepare(db_->db, "SELECT count(*) FROM " + quote_identifier(name_) + " WHERE " + rowid_ + " >= ?1 AND " +
                                       rowid_ + " < ?2") != SQLITE_OK)
            return false;
        int64_t prev = lo, rows = 0;
        for (int64_t pos : positions) {
            // A position is rounded down to a rowid, then moved up to the next one that exists.
            // With rowids 5, 6 and 9 and a width of 10, position 25 gives 5 + 2 = 7 and so lands
            // on rowid 9.
            if (!query_int("SELECT " + rowid_ + " FROM " + quote_identifier(name_) + " WHERE " + rowid_ + " >= ?1 ORDER BY " +
                               rowid_ + " LIMIT 1",
                           lo + pos / w, &r)) {
                out->at.push_back(end);
                continue;
            }
            // Two positions in the same row or gap find the same rowid; nothing new lies between
            // them and the count is skipped.
            if (r > prev) {
                sqlite3_bind_int64(count.s, 1, prev);
                sqlite3_bind_int64(count.s, 2, r);
                if (sqlite3_step(count.s) != SQLITE_ROW) return false;
                rows += sqlite3_column_int64(count.s, 0);
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the next position needs this.
                sqlite3_reset(count.s);
                prev = r;
            }
            out->at.push_back(place(r, rows));
        }
        return true;
    }

    // Reads the rows from one place up to another. The division undoes place(): with a first rowid
    // of 5 and a width of 10, offset 40 is rowid 9 again. Null when the member cannot be cut.
    std::unique_ptr<TableReader> span_reader(const std::vector<bool> &needed, const RowPlace &from,
                                             const RowPlace &to) override
    {
        int64_t lo, hi;
        // When the span was asked before a fork, the worker gets the kept answer and runs no query
        // on the connection it inherited.
        if (!rowid_span(&lo, &hi)) return nullptr;
        const int64_t w = row_width();
        const int64_t bounds[2] = {lo + from.offset / w, lo + to.offset / w};
        std::shared_ptr<SqliteDb> db = db_;
        if (db->pid != ::getpid()) {
            std::string err;
            // A failed connect leaves db null and its text unused; start() turns the null into the
            // reader's failure.
            db = connect(db_->path, false, where_, &err);
        }
        return make_reader(needed, std::move(db), bounds);
    }

private:
    /* A reader of the needed columns in rowid order, of the rowids [bounds[0], bounds[1])
       when bounds are given. */
    std::unique_ptr<TableReader> make_reader(const std::vector<bool> &needed, std::shared_ptr<SqliteDb> db,
                                             const int64_t *bounds)
    {
        std::vector<SqliteReader::Convert> convs;
        std::string cols;
        size_t text_bytes = 0;
        for (uint32_t c = 0; c < vars_.size(); ++c) {
            if (c >= needed.size() || !needed[c]) continue;
            if (!cols.empty()) cols += ", ";
            cols += quote_identifier(vars_[c].name);
            // The statement column is the number of columns selected before this one: if just
            // variables 1 and 2 of 0 to 2 are needed, they are read from columns 0 and 1.
            convs.push_back({c, int(convs.size()), vars_[c].kind, uint32_t(vars_[c].length)});
            if (vars_[c].kind == ValueKind::string) text_bytes += size_t(vars_[c].length);
        }
        int rowid_column = -1;
        std::string where, order;
        if (!rowid_.empty()) {
            // The rowid goes after the needed columns, so their indexes do not shift.
            rowid_column = int(convs.size());
            if (!cols.empty()) cols += ", ";
            cols += rowid_;
            // Rowid order makes the places ascend, and lets parts read separately join up in the
            // order of a whole read. A member without a rowid comes in the order SQLite gives it.
            order = " ORDER BY " + rowid_;
            if (bounds != nullptr) where = " WHERE " + rowid_ + " >= ?1 AND " + rowid_ + " < ?2";
        }
        // With no column needed and no rowid, a constant still yields one result per row, so the
        // rows can be counted off.
        if (cols.empty()) cols = "NULL";
        int64_t lo = 0, hi = 0;
        // A table that cannot be cut gets a unit of 0, which turns off its progress and places;
        // its rowid still serves the messages.
        bool cut = rowid_span(&lo, &hi);
        auto r = std::make_unique<SqliteReader>(std::move(db), where_, vars_, std::move(convs), rowid_column, text_bytes,
                                                cut ? row_width() : 0, lo);
        // The result can be left: a failure to prepare stays in the reader and is returned by its
        // first next().
        r->start("SELECT " + cols + " FROM " + quote_identifier(name_) + where + order, bounds);
        return r;
    }

    /* The first and last rowid of a rowid table (asked once); false for a view, a table
       WITHOUT ROWID or an empty table. */
    bool rowid_span(int64_t *lo, int64_t *hi) const
    {
        if (span_state_ == 0) {
            // Set before the query, so that any failure below settles as "cannot be cut" and is
            // not tried again.
            span_state_ = 2;
            Stmt st;
            // min() over an empty table gives one row holding NULL, which is why the type is
            // tested as well as the step.
            if (!rowid_.empty() && !view_ &&
                st.prepare(db_->db, "SELECT min(" + rowid_ + "), max(" + rowid_ + ") FROM " + quote_identifier(name_)) ==
                    SQLITE_OK &&
                sqlite3_step(st.s) == SQLITE_ROW && sqlite3_column_type(st.s, 0) == SQLITE_INTEGER) {
                span_lo_ = sqlite3_column_int64(st.s, 0);
                span_hi_ = sqlite3_column_int64(st.s, 1);
                /* offsets must stay far from overflowing */
                if (span_hi_ - span_lo_ < (int64_t(1) << 40)) span_state_ = 1;
            }
        }
        *lo = span_lo_;
        *hi = span_hi_;
        return span_state_ == 1;
    }

    /* The bytes a row stands for in places: its variables' bytes. */
    int64_t row_width() const
    {
        // Starting at 1 keeps the width above 0 for the divisions by it. A number and a VARCHAR(8)
        // make 1 + 8 + 8 = 17. All variables count, needed or not, so that places mean the same to
        // readers of different columns.
        int64_t w = 1;
        for (const Variable &v : vars_) w += v.kind == ValueKind::string ? v.length : 8;
        return w;
    }

    /* One whole number from a query with one parameter; false when there is none. */
    bool query_int(const std::string &sql, int64_t param, int64_t *out) const
    {
        Stmt st;
        if (st.prepare(db_->db, sql) != SQLITE_OK) return false;
        sqlite3_bind_int64(st.s, 1, param);
        // A NULL or a value that is not an integer counts as no answer, the same as no row.
        if (sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) != SQLITE_INTEGER) return false;
        *out = sqlite3_column_int64(st.s, 0);
        return true;
    }

    /* The name that reaches a table's rowid (none for a table WITHOUT ROWID). */
    void find_rowid(const std::vector<std::string> &names)
    {
        // A column of the table's own named like an alias hides the rowid behind that name, so the
        // first alias no column uses is tried. If all three are taken, rowid_ stays empty and the
        // table is read whole.
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (const std::string &n : names) taken = taken || same_nocase(n, alias);
            if (taken) continue;
            Stmt st;
            if (st.prepare(db_->db, std::string("SELECT ") + alias + " FROM " + quote_identifier(name_) + " LIMIT 0") ==
                SQLITE_OK)
                rowid_ = alias;
            // One free alias decides it: if that does not compile, the table has no rowid and the
            // other names would fail too.
            return;
        }
    }

    std::shared_ptr<SqliteDb> db_;
    std::string where_;
    std::string name_;     /* the table or view as stored */
    // Empty when there is no rowid to use, which also means no fixed order, no places and no
    // cutting.
    std::string rowid_;
    bool view_ = false;
    // Readers hold a reference to this, so it must not change once describe() is done.
    std::vector<Variable> vars_;
    // -1 until the rows have been counted.
    int64_t rows_ = -1;
    mutable int span_state_ = 0;   /* 0: not asked, 1: known, 2: cannot be cut */
    mutable int64_t span_lo_ = 0, span_hi_ = 0;
};

}  // namespace

// Hands out an input only after describe() has succeeded, so a caller never holds one without its
// variables. The input shares ownership of the connection.
std::unique_ptr<InputTable> open_sqlite_input(std::shared_ptr<SqliteDb> db, const std::string &where,
                                              const std::string &table, std::string *error)
{
    auto in = std::make_unique<SqliteInput>(std::move(db), where);
    if (!in->describe(table, error)) return nullptr;
    return in;
}

}  // namespace zyn
