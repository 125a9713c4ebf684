/*
** Writing PostgreSQL members: in one transaction a new table filled by
** COPY ... FROM STDIN (FREEZE) that at commit takes the old table's place; any other
** end closes the connection, and the server rolls the transaction back.
*/
#include <cmath>
#include <unistd.h>

#include "../core/host_core.h"
#include "db_library.h"
#include "pg_conn.h"
#include "value_text.h"

namespace zyn {

namespace {

// Writes a data set into a new table under a temporary name and swaps it in for the old one, all
// in one transaction. begin() connects, settles the final name, creates the table and starts the
// COPY. For each row put() formats the values into staged_ and write() moves them into buf_, which
// flush() sends when it is full. commit() ends the COPY, drops the old table, renames the new one
// and commits. Until then the old table stays, and discard() or the destructor gives everything up
// by closing the connection.
constexpr size_t COPY_BUFFER = size_t(1) << 20;
// PostgreSQL in its standard build cuts longer identifiers to this many bytes.
constexpr size_t MAX_IDENTIFIER = 63;

// A varchar length counts characters while a value is measured in bytes. A character takes at
// least one byte, so a value within the variable's length also fits the column.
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
    // These four bytes would otherwise be read as an escape, a column end or a row end. Doubling
    // the backslash also keeps a text of backslash and N from loading as null. An empty text gives
    // an empty field, which COPY loads as an empty string.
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

class PgWriter final : public DbTableWriter {
public:
    PgWriter(std::string conninfo, std::string table, bool qualified_name, std::string where)
        : DbTableWriter(std::move(where)), conninfo_(std::move(conninfo)), table_(std::move(table)),
          qualified_(qualified_name)
    {
    }

    int32_t begin(const std::vector<Variable> &vars) override
    {
        // A copy, because put() and write() use the variables long after this call and unwritable_
        // points into them.
        vars_ = vars;
        std::string err;
        if (!conn_.open(conninfo_, where_, &err)) return status_ = host_status(err);
        if (!conn_.exec("BEGIN", &err)) return fail("cannot begin writing: " + err);
        Relation old;
        switch (find_relation(conn_, table_, qualified_, &old, &err)) {
        case 0:
            if (old.view) return fail(old.schema + "." + old.name + " is a view; a view is not replaced by a new table");
            // Takes the name as the catalog has it, so a table found in another case keeps its
            // spelling after the swap.
            final_ = old;
            replaces_ = true;
            break;
        case 1: {
            /* a new table goes where an unqualified CREATE would put it */
            size_t dot = table_.find('.');
            final_.name = qualified_ && dot != std::string::npos ? table_.substr(dot + 1) : table_;
            Result r(PQexec(conn_.get(), "SELECT current_schema()"));
            if (qualified_ && dot != std::string::npos) final_.schema = table_.substr(0, dot);
            else if (r.status() == PGRES_TUPLES_OK && !PQgetisnull(r.r, 0, 0)) final_.schema = PQgetvalue(r.r, 0, 0);
            else return fail("no schema of the search path exists to create " + final_.name + " in");
            break;
        }
        default: return fail(err);
        }
        std::string suffix = "__zyn_new_" + std::to_string(::getpid());
        // The name is cut so that the suffix survives: process 4242 gives a suffix of 14 bytes and
        // leaves 49 for the name. Otherwise the server would cut the end off, and with it the part
        // that keeps processes apart.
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
        // Set only once the server accepts rows; write() and commit() refuse to work without it.
        copying_ = true;
        // A flush comes only after a row has taken the buffer to its limit or past it, so there is
        // room for that overhang without growing.
        buf_.reserve(COPY_BUFFER + 4096);
        return 0;
    }

    // Only formats the row. It cannot return a status, so a value that does not fit is remembered
    // in unwritable_ and reported by the write() that must follow; without that write() the row is
    // dropped.
    void put(const OutValue *values) override
    {
        staged_.clear();
        unwritable_ = nullptr;
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (c) staged_.push_back('\t');
            const OutValue &v = values[c];
            const Variable &var = vars_[c];
            if (var.kind == ValueKind::string) {
                append_copy_text(staged_, v.text, v.len);
                continue;
            }
            // NaN is the missing value and becomes SQL NULL. Character values take the branch
            // above and are never written as null.
            if (std::isnan(v.number)) {
                staged_ += "\\N";
                continue;
            }
            char text[ISO_EXACT_MAX > SHORTEST_NUMBER_MAX ? ISO_EXACT_MAX : SHORTEST_NUMBER_MAX];
            // A length of 0 means that the value cannot be written. Infinity never gets past it.
            size_t n = 0;
            if (std::isfinite(v.number))
                n = iso_text_width(var.kind) != 0 ? iso_exact_text(v.number, var.kind, text) : number_to_chars(v.number, text);
            // An integer variable becomes a bigint column, so 2.5 is caught here, with its row
            // known, and not by the server in the middle of the COPY.
            if (var.kind == ValueKind::integer && n != 0 && v.number != std::floor(v.number)) n = 0;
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
        // Checked before anything reaches buf_, so an incomplete row is never sent.
        if (unwritable_ != nullptr) return unwritable();
        buf_ += staged_;
        ++rows_;
        if (buf_.size() >= COPY_BUFFER) return flush();
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!copying_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        // The last rows are usually still in buf_, and they must go out before the COPY is ended.
        if (flush() != 0) return status_;
        copying_ = false;
        if (PQputCopyEnd(conn_.get(), nullptr) != 1) return fail("writing the rows failed: " + conn_.reason());
        // Sending rows only hands them to libpq; the server's verdict on them comes with this
        // result. The rest must be drained before the connection takes another statement.
        Result r(PQgetResult(conn_.get()));
        while (PGresult *more = PQgetResult(conn_.get())) PQclear(more);
        if (r.status() != PGRES_COMMAND_OK) return fail("writing the rows failed: " + conn_.reason(r.r));
        std::string err;
        /* the server's hint would be to CASCADE, which drops the user's views: the
           advice here keeps them */
        if (replaces_ && !conn_.exec("DROP TABLE " + qualified(final_), &err, false))
            return fail("cannot drop the old table " + final_.schema + "." + final_.name + ": " + err +
                        "; drop or change what depends on it, or write OUT= to another table");
        // Has to follow the DROP, since the old table holds the name until then. Both are part of
        // the open transaction, so a failure here or at COMMIT does not lose the old table.
        if (!conn_.exec("ALTER TABLE " + qualified(new_) + " RENAME TO " + quote_identifier(final_.name), &err))
            return fail("cannot rename the new table to " + final_.name + ": " + err);
        if (!conn_.exec("COMMIT", &err)) return fail("cannot commit the new table: " + err);
        conn_.close();
        return 0;
    }

    /* Closing the connection ends its transaction: the server rolls it back. */
    void discard() override
    {
        // Also works before begin() or after commit(), because close() does nothing without a
        // connection.
        copying_ = false;
        conn_.close();
    }


private:
    int32_t flush()
    {
        // On failure rows_ names the last row buffered, though the trouble may concern any row in
        // the buffer.
        if (!buf_.empty() && PQputCopyData(conn_.get(), buf_.data(), int(buf_.size())) != 1)
            return fail("writing row " + std::to_string(rows_) + " failed: " + conn_.reason());
        buf_.clear();
        return 0;
    }

    std::string conninfo_, table_;
    bool qualified_;
    PgConn conn_;
    std::vector<Variable> vars_;
    // final_ is where the table ends up after commit(), new_ the temporary name it is filled
    // under, in the same schema.
    Relation final_, new_;
    bool replaces_ = false, copying_ = false;
    std::string buf_, staged_;
};

}  // namespace

std::unique_ptr<TableWriter> make_pg_writer(const std::string &conninfo, const std::string &table,
                                            bool qualified_name, const std::string &where)
{
    return std::make_unique<PgWriter>(conninfo, table, qualified_name, where);
}

}  // namespace zyn
