/*
** Writing PostgreSQL members: in one transaction a new table filled by
** COPY ... FROM STDIN (FREEZE) that at commit takes the old table's place; any other
** end closes the connection, and the server rolls the transaction back. Columns are
** named in lower case (the case unquoted SQL names fold to); a numeric variable is a
** bigint column while its values are whole (RULEID always is), double precision from
** its first fraction on.
**
** Written in parts, each worker writes its rows as the COPY text itself into its
** spool, behind a head that says which bigint columns met a fraction there
** (db_spool.h); the step's writer makes those columns double precision when it comes
** to the part, as its row would have with one writer, and streams the text on in input
** order.
*/
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "../../core/host_core.h"
#include "../../core/text.h"
#include "../../core/fd_io.h"
#include "../db_library.h"
#include "../db_spool.h"
#include "pg_conn.h"
#include "../value_text.h"

namespace zyn {

namespace {

/* COPY text goes to the server in blocks of this size: small next to what its socket
   holds, so that the server always has rows to take while the next block is made. With
   1 MB blocks each side waited for the other (14 million rows: 2.5 s against 2.0 s). */
constexpr size_t COPY_BUFFER = size_t(64) << 10;
constexpr size_t MAX_IDENTIFIER = 63;

/* `whole`: a number whose values so far are all whole is a bigint column. */
std::string declared_for(const Variable &v, bool whole)
{
    if (v.kind == ValueKind::number && whole) return "bigint";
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

class PgWriter final : public DbTableWriter {
public:
    PgWriter(std::string conninfo, std::string table, bool qualified_name, std::string where)
        : DbTableWriter(std::move(where)), conninfo_(std::move(conninfo)), table_(std::move(table)),
          qualified_(qualified_name)
    {
    }

    /* The writer of a part's rows into the spool fd, in a worker. */
    PgWriter(const PgWriter &step, int fd)
        : DbTableWriter(step.where_), qualified_(step.qualified_), vars_(step.vars_), whole_(step.whole_), spool_fd_(fd)
    {
        fractions_.assign(vars_.size(), false);
        head_bytes_ = sizeof(PgSpoolHead) + (vars_.size() + 7) / 8;
        copying_ = true;
        buf_.reserve(COPY_BUFFER + 4096);
    }

    int32_t begin(const std::vector<Variable> &vars) override
    {
        vars_ = vars;
        std::string err;
        if (!check_output_names(vars_, where_, &err)) return status_ = host_status(err);
        whole_.assign(vars_.size(), false);
        for (size_t c = 0; c < vars_.size(); ++c) whole_[c] = vars_[c].kind == ValueKind::number;
        if (!conn_.open(conninfo_, where_, &err))
            return status_ = host_status(err.empty() ? where_ + ": the database was found unreachable earlier in this step." : err);
        if (!conn_.exec("BEGIN", &err)) return fail("cannot begin writing: " + err);
        Relation old;
        switch (find_relation(conn_, table_, qualified_, &old, &err)) {
        case 0:
            if (old.view) return fail(old.schema + "." + old.name + " is a view; a view is not replaced by a new table");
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
        new_ = {final_.schema, final_.name.substr(0, MAX_IDENTIFIER - suffix.size()) + suffix, "", false};
        /* Columns are plain identifiers in the case the server folds to, so that SQL
           names them without quotes (JOIN ... USING (ruleid)); the names are variable
           names, checked above. */
        std::string create = "CREATE TABLE " + qualified(new_) + " (";
        for (size_t c = 0; c < vars_.size(); ++c)
            create += (c ? ", " : "") + quote_identifier(lower(vars_[c].name)) + " " + declared_for(vars_[c], whole_[c]);
        create += ")";
        if (!conn_.exec(create, &err))
            return fail("cannot create the new table: " + err);
        buf_.reserve(COPY_BUFFER + 4096);
        return start_copy();
    }

    void put(const OutValue *values) override
    {
        staged_.clear();
        widen_.clear();
        unwritable_ = nullptr;
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (c) staged_.push_back('\t');
            const OutValue &v = values[c];
            const Variable &var = vars_[c];
            if (var.kind == ValueKind::string) {
                append_copy_text(staged_, v.text, v.len);
                continue;
            }
            if (std::isnan(v.number)) {
                staged_ += "\\N";
                continue;
            }
            char text[ISO_EXACT_MAX > SHORTEST_NUMBER_MAX ? ISO_EXACT_MAX : SHORTEST_NUMBER_MAX];
            size_t n = 0;
            if (std::isfinite(v.number))
                n = iso_text_width(var.kind) != 0 ? iso_exact_text(v.number, var.kind, text) : number_to_chars(v.number, text);
            if (var.kind == ValueKind::integer && n != 0 && v.number != std::floor(v.number)) n = 0;
            if (whole_[c] && !(v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE)))
                widen_.push_back(c);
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
        if (unwritable_ != nullptr) return unwritable();
        if (!widen_.empty()) {
            if (spool_fd_ >= 0) {
                for (size_t c : widen_) whole_[c] = false, fractions_[c] = true;
                widen_.clear();
            } else if (widen_columns() != 0) {
                return status_;
            }
        }
        buf_ += staged_;
        ++rows_;
        if (buf_.size() >= COPY_BUFFER) return flush();
        return 0;
    }

    bool can_spool() const override { return true; }

    std::unique_ptr<TableWriter> spool_writer(int fd) override
    {
        if (status_ != 0 || !copying_ || spool_fd_ >= 0) return nullptr;
        auto w = std::make_unique<PgWriter>(*this, fd);
        if (::lseek(fd, off_t(w->head_bytes_), SEEK_SET) < 0) return nullptr;
        return w;
    }

    /* The head, with the columns that met a fraction, before the text. */
    int32_t finish_spool() override
    {
        if (status_ != 0 || flush() != 0) return status_;
        std::string head(head_bytes_, '\0');
        PgSpoolHead h{PG_SPOOL_MAGIC, uint32_t(vars_.size()), uint64_t(text_bytes_)};
        std::memcpy(head.data(), &h, sizeof h);
        for (size_t c = 0; c < vars_.size(); ++c)
            if (fractions_[c]) head[sizeof h + c / 8] = char(head[sizeof h + c / 8] | (1 << (c % 8)));
        if (::pwrite(spool_fd_, head.data(), head.size(), 0) != ssize_t(head.size()))
            return fail(std::string("cannot write a part's rows: ") + std::strerror(errno));
        return 0;
    }

    int32_t append_spool(int fd, int64_t bytes, int64_t rows) override
    {
        if (status_ != 0) return status_;
        if (!copying_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0) return status_;
        std::string head(sizeof(PgSpoolHead) + (vars_.size() + 7) / 8, '\0');
        PgSpoolHead h{};
        if (bytes >= int64_t(head.size()) && pread_fully(fd, head.data(), head.size(), 0)) std::memcpy(&h, head.data(), sizeof h);
        if (h.magic != PG_SPOOL_MAGIC || h.columns != vars_.size() || h.text_bytes != uint64_t(bytes) - head.size())
            return fail("a part's rows cannot be read back");
        widen_.clear();
        for (size_t c = 0; c < vars_.size(); ++c)
            if (whole_[c] && (head[sizeof h + c / 8] >> (c % 8) & 1)) widen_.push_back(c);
        if (!widen_.empty() && widen_columns() != 0) return status_;
        std::string block(COPY_BUFFER, '\0');
        for (int64_t at = int64_t(head.size()); at < bytes;) {
            size_t n = size_t(std::min<int64_t>(bytes - at, int64_t(block.size())));
            if (!pread_fully(fd, block.data(), n, at)) return fail("a part's rows cannot be read back");
            if (PQputCopyData(conn_.get(), block.data(), int(n)) != 1)
                return fail("writing row " + std::to_string(rows_) + " failed: " + conn_.reason());
            at += int64_t(n);
        }
        rows_ += rows;
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!copying_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0 || end_copy() != 0) return status_;
        std::string err;
        /* Writers of one table put theirs in place one at a time, whether the table is
           there (a replace) or not yet (two first writers): each looks again for what
           is there once it holds the lock. */
        std::string name = final_.schema + "." + final_.name;
        Result lock(conn_.query("SELECT pg_advisory_xact_lock(hashtext($1))", {name.c_str()}));
        if (lock.status() != PGRES_TUPLES_OK) return fail("cannot lock " + name + " to put the new table in place: " + conn_.reason(lock.r));
        Relation now;
        switch (find_relation(conn_, name, true, &now, &err)) {
        case 0:
            if (now.view) return fail(now.schema + "." + now.name + " is a view; a view is not replaced by a new table");
            final_ = now;
            replaces_ = true;
            break;
        case 1: replaces_ = false; break;
        default: return fail(err);
        }
        /* the server's hint would be to CASCADE, which drops the user's views: the
           advice here keeps them */
        if (replaces_ && !conn_.exec("DROP TABLE " + qualified(final_), &err, false))
            return fail("cannot drop the old table " + final_.schema + "." + final_.name + ": " + err +
                        "; drop or change what depends on it, or write OUT= to another table");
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


private:
    /* FREEZE: the table is new in this transaction, so its rows can be written frozen */
    int32_t start_copy()
    {
        Result r(PQexec(conn_.get(), ("COPY " + qualified(new_) + " FROM STDIN WITH (FREEZE)").c_str()));
        if (r.status() != PGRES_COPY_IN) return fail("cannot write the new table: " + conn_.reason(r.r));
        copying_ = true;
        return 0;
    }

    int32_t end_copy()
    {
        copying_ = false;
        if (PQputCopyEnd(conn_.get(), nullptr) != 1) return fail("writing the rows failed: " + conn_.reason());
        Result r(PQgetResult(conn_.get()));
        while (PGresult *more = PQgetResult(conn_.get())) PQclear(more);
        if (r.status() != PGRES_COMMAND_OK) return fail("writing the rows failed: " + conn_.reason(r.r));
        return 0;
    }

    /* The staged row holds a fraction (or a whole number past 2^53) in a bigint column:
       the column becomes double precision, once, when the first such value comes. */
    int32_t widen_columns()
    {
        if (flush() != 0 || end_copy() != 0) return status_;
        std::string alter = "ALTER TABLE " + qualified(new_);
        bool first = true;
        for (size_t c : widen_) {
            if (!whole_[c]) continue;
            whole_[c] = false;
            alter += std::string(first ? " " : ", ") + "ALTER COLUMN " + quote_identifier(lower(vars_[c].name)) +
                     " TYPE double precision";
            first = false;
        }
        widen_.clear();
        std::string err;
        if (!first && !conn_.exec(alter, &err)) return fail("cannot make a column of the new table hold fractions: " + err);
        return start_copy();
    }

    int32_t flush()
    {
        if (spool_fd_ >= 0) {
            if (!write_fully(spool_fd_, buf_.data(), buf_.size()))
                return fail(std::string("cannot write a part's rows: ") + std::strerror(errno));
            text_bytes_ += int64_t(buf_.size());
            buf_.clear();
            return 0;
        }
        if (!buf_.empty() && PQputCopyData(conn_.get(), buf_.data(), int(buf_.size())) != 1)
            return fail("writing row " + std::to_string(rows_) + " failed: " + conn_.reason());
        buf_.clear();
        return 0;
    }

    std::string conninfo_, table_;
    bool qualified_;
    PgConn conn_;
    std::vector<Variable> vars_;
    std::vector<bool> whole_;          /* a number column that is bigint so far       */
    std::vector<size_t> widen_;        /* bigint columns the staged row does not fit  */
    Relation final_, new_;
    bool replaces_ = false, copying_ = false;
    std::string buf_, staged_;
    /* A worker writing its part: */
    int spool_fd_ = -1;                /* the part's spool                            */
    size_t head_bytes_ = 0;            /* the head and its bits, before the text      */
    int64_t text_bytes_ = 0;           /* COPY text written after them                */
    std::vector<bool> fractions_;      /* bigint columns that met a fraction here     */
};

}  // namespace

std::unique_ptr<TableWriter> make_pg_writer(const std::string &conninfo, const std::string &table,
                                            bool qualified_name, const std::string &where)
{
    return std::make_unique<PgWriter>(conninfo, table, qualified_name, where);
}

}  // namespace zyn
