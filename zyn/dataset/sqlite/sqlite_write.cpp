/*
** Writing SQLite members: a new table filled inside one transaction, rows bound 256 at
** a time, that at commit takes the old table's place in the same transaction (refused,
** and rolled back, when a view of the file would no longer work with it); any other end
** rolls it back. A numeric variable is an INTEGER column while its values are whole
** (RULEID always is), NUMERIC from its first fraction on.
*/
#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "../../core/host_core.h"
#include "../db_library.h"
#include "sqlite_db.h"
#include "../value_text.h"

namespace zyn {

namespace {

constexpr size_t BATCH_ROWS = 256;
constexpr size_t MAX_BATCH_VALUES = 32766;   /* parameters of one statement */

/* `whole`: a number whose values so far are all whole is an INTEGER column. */
const char *declared_for(const Variable &v, bool whole, std::string *buf)
{
    if (v.kind == ValueKind::number && whole) return "INTEGER";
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

class SqliteWriter final : public DbTableWriter {
public:
    SqliteWriter(std::string path, std::string table, std::string where)
        : DbTableWriter(std::move(where)), path_(std::move(path)), table_(std::move(table))
    {
    }
    ~SqliteWriter() override { discard(); }

    int32_t begin(const std::vector<Variable> &vars) override
    {
        vars_ = vars;
        std::string err;
        if (!check_output_names(vars_, where_, &err)) return status_ = host_status(err);
        whole_.assign(vars_.size(), false);
        for (size_t c = 0; c < vars_.size(); ++c) whole_[c] = vars_[c].kind == ValueKind::number;
        db_ = connect(path_, true, where_, &err);
        if (!db_) return status_ = host_status(err);
        sqlite3 *db = db_->db;
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot begin writing", rc);
        in_transaction_ = true;
        bool view = false;
        if (find_member(db, table_, &final_, &view, &rc)) {
            if (view)
                return status_ = host_status(where_ + ": " + final_ + " is a view; a view is not replaced by a new table.");
            replaces_ = true;
        } else if (rc != SQLITE_OK) {
            return fail("cannot read the database", rc);
        } else {
            final_ = table_;
        }
        new_ = own_name();
        rc = sqlite3_exec(db, create_sql().c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot create the new table", rc);
        /* Rows go in BATCH_ROWS at a time through one statement: the statement's own
           cost (start, halt, reset) is then paid once a batch, not once a row. */
        size_t width = std::max<size_t>(vars_.size(), 1);
        batch_rows_ = std::clamp<size_t>(MAX_BATCH_VALUES / width, 1, BATCH_ROWS);
        rc = insert_.prepare(db, insert_sql(batch_rows_));
        if (rc == SQLITE_OK) rc = insert_one_.prepare(db, insert_sql(1));
        if (rc != SQLITE_OK) return fail("cannot write the new table", rc);
        pending_.resize(vars_.size());
        return 0;
    }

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
            if (std::isnan(v.number)) continue;
            if (whole_[c] && !(v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE)))
                widen_ = true;
            if (std::isinf(v.number) || iso_text_width(var.kind) == 0) {
                if (std::isinf(v.number) && unwritable_ == nullptr) unwritable_ = &var, unwritable_value_ = v.number;
                continue;
            }
            char text[ISO_EXACT_MAX];
            size_t n = iso_exact_text(v.number, var.kind, text);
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
        if (unwritable_ != nullptr) return unwritable();
        if (widen_ && widen_columns() != 0) return status_;
        uint32_t base = uint32_t(batch_text_.size());
        batch_text_ += pending_text_;
        for (Slot slot : pending_) {
            slot.offset += base;
            batch_.push_back(slot);
        }
        ++rows_;
        if (batch_.size() >= batch_rows_ * vars_.size()) return flush();
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!in_transaction_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0) return status_;
        insert_.reset();
        insert_one_.reset();
        sqlite3 *db = db_->db;
        int rc = SQLITE_OK;
        for (const std::string &t : superseded_) {
            rc = sqlite3_exec(db, ("DROP TABLE " + quote_identifier(t)).c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) return fail("cannot drop the table " + t + " the new one replaced", rc);
        }
        superseded_.clear();
        std::vector<std::pair<std::string, std::string>> broken_before;
        if (replaces_) broken_before = broken_views(db);
        if (replaces_) rc = sqlite3_exec(db, ("DROP TABLE " + quote_identifier(final_)).c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot drop the old table " + final_, rc);
        /* The legacy rename leaves views and triggers that name the table as they are:
           they see the new table by its name (the modern rename would refuse, since they
           name a table that was just dropped). */
        sqlite3_exec(db, "PRAGMA legacy_alter_table = ON", nullptr, nullptr, nullptr);
        rc = sqlite3_exec(db, ("ALTER TABLE " + quote_identifier(new_) + " RENAME TO " + quote_identifier(final_)).c_str(),
                          nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA legacy_alter_table = OFF", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot rename the new table to " + final_, rc);
        if (replaces_ && refuse_broken_views(db, broken_before) != 0) return status_;
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot commit the new table", rc);
        in_transaction_ = false;
        return 0;
    }

    void discard() override
    {
        insert_.reset();
        insert_one_.reset();
        batch_.clear();
        batch_text_.clear();
        if (in_transaction_ && db_) sqlite3_exec(db_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        in_transaction_ = false;
    }


private:
    /* A name of our own that no table of the file has. */
    std::string own_name() const
    {
        std::string own;
        int rc;
        for (int k = 0;; ++k) {
            own = final_ + "__zyn_new_" + std::to_string(::getpid()) + (k ? "_" + std::to_string(k) : "");
            std::string found;
            bool v;
            if (!find_member(db_->db, own, &found, &v, &rc)) return own;
        }
    }

    std::string create_sql() const
    {
        std::string sql = "CREATE TABLE " + quote_identifier(new_) + " (", decl;
        for (size_t c = 0; c < vars_.size(); ++c)
            sql += (c ? ", " : "") + quote_identifier(vars_[c].name) + " " + declared_for(vars_[c], whole_[c], &decl);
        return sql + ")";
    }

    /* The staged row holds a fraction (or a whole number past 2^53) in an INTEGER
       column: the rows so far move to a new table where the columns of such values are
       NUMERIC. Once a column, and only when such a value comes. */
    int32_t widen_columns()
    {
        widen_ = false;
        if (flush() != 0) return status_;
        for (size_t c = 0; c < vars_.size(); ++c) {
            const Slot &v = pending_[c];
            if (whole_[c] && !v.text && !std::isnan(v.number) &&
                !(v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE)))
                whole_[c] = false;
        }
        sqlite3 *db = db_->db;
        insert_.reset();
        insert_one_.reset();
        std::string old = new_;
        new_ = own_name();
        int rc = sqlite3_exec(db, create_sql().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("INSERT INTO " + quote_identifier(new_) + " SELECT * FROM " + quote_identifier(old)).c_str(),
                              nullptr, nullptr, nullptr);
        /* The table left behind is dropped at the commit: while DATA= of the same file
           is read through this connection, a DROP would find its statement running. */
        if (rc == SQLITE_OK) superseded_.push_back(old);
        if (rc != SQLITE_OK) return fail("cannot make a column of the new table hold fractions", rc);
        rc = insert_.prepare(db, insert_sql(batch_rows_));
        if (rc == SQLITE_OK) rc = insert_one_.prepare(db, insert_sql(1));
        if (rc != SQLITE_OK) return fail("cannot write the new table", rc);
        return 0;
    }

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
            bool whole = rows - r >= batch_rows_;
            sqlite3_stmt *s = whole ? insert_.s : insert_one_.s;
            size_t n = whole ? batch_rows_ : 1;
            for (size_t k = 0; k < n * width; ++k) bind(s, int(k + 1), batch_[r * width + k]);
            int rc = sqlite3_step(s);
            sqlite3_reset(s);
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
        if (v.text) sqlite3_bind_text(s, i, batch_text_.data() + v.offset, int(v.len), SQLITE_STATIC);
        else if (std::isnan(v.number)) sqlite3_bind_null(s, i);
        else if (v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE))
            sqlite3_bind_int64(s, i, sqlite3_int64(v.number));
        else sqlite3_bind_double(s, i, v.number);
    }

    /* The views of the file that do not compile: name, and why not. */
    static std::vector<std::pair<std::string, std::string>> broken_views(sqlite3 *db)
    {
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> broken;
        Stmt list;
        if (list.prepare(db, "SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name") == SQLITE_OK)
            while (sqlite3_step(list.s) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(list.s, 0)));
        for (const std::string &name : names) {
            Stmt probe;
            if (probe.prepare(db, "SELECT * FROM " + quote_identifier(name) + " LIMIT 0") != SQLITE_OK)
                broken.emplace_back(name, sqlite3_errmsg(db));
        }
        return broken;
    }

    /* SQLite lets a table that views read be dropped and leaves the views to fail on
       their next use. A view that the new table breaks (it compiled before the swap and
       does not after, say a column it reads is gone) refuses the commit, as PostgreSQL
       refuses to drop a table views depend on: rolled back, the old table and the views
       stay as they were. Views that still work with the new table stay as they are. */
    int32_t refuse_broken_views(sqlite3 *db, const std::vector<std::pair<std::string, std::string>> &broken_before)
    {
        std::string views;
        size_t count = 0;
        for (const auto &view : broken_views(db)) {
            const std::string &name = view.first;
            if (std::any_of(broken_before.begin(), broken_before.end(), [&](const auto &b) { return b.first == name; }))
                continue;
            views += (count++ ? ", " : "") + name + " (" + view.second + ")";
        }
        if (count == 0) return 0;
        return fail("cannot replace the old table " + final_ + ": " + (count == 1 ? "the view " : "the views ") + views +
                    " would no longer work with the new table; drop or change " + (count == 1 ? "the view" : "the views") +
                    ", or write OUT= to another table");
    }

    using DbTableWriter::fail;
    int32_t fail(const std::string &what, int rc) { return fail(what + ": " + reason(db_->db, rc)); }

    std::string path_, table_;
    std::shared_ptr<SqliteDb> db_;
    std::vector<Variable> vars_;
    std::vector<bool> whole_;              /* a number column that is INTEGER so far    */
    bool widen_ = false;                   /* the staged row needs a column widened    */
    std::string final_, new_;
    std::vector<std::string> superseded_;  /* tables of its own widen_columns left       */
    bool replaces_ = false, in_transaction_ = false;
    Stmt insert_, insert_one_;
    size_t batch_rows_ = 1;
    std::vector<Slot> pending_, batch_;    /* the staged row; the rows not yet inserted  */
    std::string pending_text_, batch_text_;
};

}  // namespace

std::unique_ptr<TableWriter> make_sqlite_writer(const std::string &path, const std::string &table,
                                                const std::string &where)
{
    return std::make_unique<SqliteWriter>(path, table, where);
}

}  // namespace zyn
