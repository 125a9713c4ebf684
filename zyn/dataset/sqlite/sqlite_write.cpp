/*
** Writing SQLite members: a new table filled inside one transaction, rows bound 256 at
** a time, that at commit takes the old table's place in the same transaction (refused,
** and rolled back, when a view of the file would no longer work with it); any other end
** rolls it back. A numeric variable is an INTEGER column while its values are whole
** (RULEID always is), NUMERIC from its first fraction on.
**
** Written in parts, each worker fills a table of the same declaration in a private
** in-memory database and hands it on as database images in its spool (db_spool.h);
** the step's writer takes the parts in input order at its commit (when no worker reads
** the file any more) and copies each image's table with INSERT ... SELECT *, which
** SQLite does record by record without decoding the values when the two tables are
** declared alike. A part that met a fraction makes the column NUMERIC here when its
** turn comes, as its row would have with one writer.
*/
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "../../core/host_core.h"
#include "../../core/fd_io.h"
#include "../db_library.h"
#include "../db_spool.h"
#include "sqlite_db.h"
#include "../value_text.h"

namespace zyn {

namespace {

constexpr size_t BATCH_ROWS = 256;
constexpr size_t MAX_BATCH_VALUES = 32766;   /* parameters of one statement */
constexpr size_t CHUNK_BYTES = size_t(48) << 20;   /* a worker's image is handed on at about this size */
constexpr const char *PART_SCHEMA = "zyn_part";   /* where the step's writer opens a part's image */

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
    /* The writer of a part's rows into the spool fd, in a worker. */
    SqliteWriter(const SqliteWriter &step, int fd)
        : DbTableWriter(step.where_), vars_(step.vars_), whole_(step.whole_), batch_rows_(step.batch_rows_), spool_fd_(fd)
    {
        batch_.resize((batch_rows_ + 1) * vars_.size());
        if (open_part_db() != 0) db_.reset();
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
        /* The library's secure delete is kept as it was built: where it zeroes every
           freed page, dropping a replaced table costs a write of its pages, and the old
           rows do not stay behind in the file's free pages. */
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
        /* room for a whole batch and the row staged after it */
        batch_.resize((batch_rows_ + 1) * vars_.size());
        return 0;
    }

    /* The row is staged where it goes in the batch: write() only counts it in. */
    void put(const OutValue *values) override
    {
        unwritable_ = nullptr;
        widen_ = false;
        batch_text_.resize(batch_text_used_);
        Slot *slot = batch_.data() + batch_used_;
        for (size_t c = 0; c < vars_.size(); ++c, ++slot) {
            const Variable &var = vars_[c];
            const OutValue &v = values[c];
            if (var.kind == ValueKind::string) {
                *slot = Slot{{0}, uint32_t(batch_text_.size()), v.len, Slot::text};
                batch_text_.append(v.text, v.len);
                continue;
            }
            if (std::isnan(v.number)) {
                *slot = Slot{{0}, 0, 0, Slot::null};
                continue;
            }
            bool whole = v.number == std::floor(v.number) && std::fabs(v.number) <= double(MAX_EXACT_WHOLE);
            if (whole_[c] && !whole) widen_ = true;
            if (std::isinf(v.number) || iso_text_width(var.kind) == 0) {
                if (std::isinf(v.number) && unwritable_ == nullptr) unwritable_ = &var, unwritable_value_ = v.number;
                slot->tag = whole ? Slot::whole : Slot::real;
                if (whole) slot->whole_number = int64_t(v.number);
                else slot->number = v.number;
                continue;
            }
            char text[ISO_EXACT_MAX];
            size_t n = iso_exact_text(v.number, var.kind, text);
            if (n == 0 && unwritable_ == nullptr) unwritable_ = &var, unwritable_value_ = v.number;
            *slot = Slot{{0}, uint32_t(batch_text_.size()), uint32_t(n), Slot::text};
            batch_text_.append(text, n);
        }
        staged_ = true;
    }

    int32_t write() override
    {
        if (status_ != 0) return status_;
        if (insert_.s == nullptr) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (unwritable_ != nullptr) return unwritable();
        if (!queued_.empty() && take_parts() != 0) return status_;
        if (!staged_) stage_last_row();
        if (widen_ && widen_columns(staged_fractions()) != 0) return status_;
        if (spool_fd_ >= 0) chunk_bytes_ += batch_text_.size() - batch_text_used_ + 9 * vars_.size() + 8;
        batch_used_ += vars_.size();
        batch_text_used_ = batch_text_.size();
        staged_ = false;
        ++rows_;
        ++chunk_rows_;
        if (spool_fd_ >= 0 && chunk_bytes_ >= CHUNK_BYTES) return hand_on_chunk(true);
        if (batch_used_ >= batch_rows_ * vars_.size()) return flush();
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (!in_transaction_) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (flush() != 0 || take_parts() != 0) return status_;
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
        detach_part();
        return 0;
    }

    void discard() override
    {
        insert_.reset();
        insert_one_.reset();
        batch_used_ = 0;
        batch_text_used_ = 0;
        batch_text_.clear();
        staged_ = false;
        if (in_transaction_ && db_) sqlite3_exec(db_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        in_transaction_ = false;
        detach_part();
        for (Queued &q : queued_) ::close(q.fd);
        queued_.clear();
    }

    bool can_spool() const override { return true; }

    std::unique_ptr<TableWriter> spool_writer(int fd) override
    {
        if (status_ != 0 || spool_fd_ >= 0) return nullptr;
        auto w = std::make_unique<SqliteWriter>(*this, fd);
        if (!w->db_) return nullptr;
        return w;
    }

    int32_t finish_spool() override
    {
        if (status_ != 0) return status_;
        return chunk_rows_ > 0 ? hand_on_chunk(false) : 0;
    }

    /* Kept until the commit: the workers may still read the file, and a write of the
       step's transaction could then wait for them. */
    int32_t append_spool(int fd, int64_t bytes, int64_t rows) override
    {
        if (status_ != 0) return status_;
        int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return fail(std::string("a part's rows cannot be kept: ") + std::strerror(errno));
        queued_.push_back({own, bytes});
        rows_ += rows;
        return 0;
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
    int32_t widen_columns(const std::vector<size_t> &columns)
    {
        widen_ = false;
        if (flush() != 0) return status_;
        for (size_t c : columns) whole_[c] = false;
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

    /* The INTEGER columns whose staged value is a fraction (or a whole number past 2^53). */
    std::vector<size_t> staged_fractions() const
    {
        std::vector<size_t> cols;
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (whole_[c] && batch_[batch_used_ + c].tag == Slot::real) cols.push_back(c);
        }
        return cols;
    }

    /* A worker's database: private to it, in memory, no journal; its table declared as
       the step's new table is now. */
    int32_t open_part_db()
    {
        auto part = std::make_shared<SqliteDb>();
        part->pid = ::getpid();
        int rc = sqlite3_open_v2("file:zyn_part?vfs=memdb", &part->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(part->db, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
        db_ = part;
        if (rc != SQLITE_OK) return fail("cannot open a part's database", rc);
        rc = sqlite3_exec(part->db, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot open a part's database", rc);
        in_transaction_ = true;
        final_ = "part";
        new_ = own_name();
        superseded_.clear();
        rc = sqlite3_exec(part->db, create_sql().c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = insert_.prepare(part->db, insert_sql(batch_rows_));
        if (rc == SQLITE_OK) rc = insert_one_.prepare(part->db, insert_sql(1));
        if (rc != SQLITE_OK) return fail("cannot write a part's table", rc);
        chunk_bytes_ = 0;
        chunk_rows_ = 0;
        return 0;
    }

    /* A worker's rows so far, as one image appended to its spool; then, when `more`, a
       new database for the rows after them. */
    int32_t hand_on_chunk(bool more)
    {
        if (flush() != 0) return status_;
        insert_.reset();
        insert_one_.reset();
        sqlite3 *db = db_->db;
        int rc = SQLITE_OK;
        for (const std::string &t : superseded_)
            if (rc == SQLITE_OK) rc = sqlite3_exec(db, ("DROP TABLE " + quote_identifier(t)).c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot finish a part's table", rc);
        in_transaction_ = false;
        sqlite3_int64 size = 0;
        unsigned char *image = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
        bool copied = image == nullptr;
        if (copied) image = sqlite3_serialize(db, "main", &size, 0);
        if (image == nullptr) return fail("cannot hand on a part's table: " + std::string(sqlite3_errmsg(db)));
        SqliteSpoolChunk head{SQLITE_CHUNK_MAGIC, 0, uint64_t(size), uint64_t(chunk_rows_)};
        bool ok = write_fully(spool_fd_, reinterpret_cast<const char *>(&head), sizeof head) &&
                  write_fully(spool_fd_, reinterpret_cast<const char *>(image), size_t(size));
        int err = errno;
        if (copied) sqlite3_free(image);
        if (!ok) return fail(std::string("cannot write a part's rows: ") + std::strerror(err));
        chunk_rows_ = 0;
        return more ? open_part_db() : 0;
    }

    /* The parts handed on so far, in input order, after the rows before them. */
    int32_t take_parts()
    {
        if (queued_.empty()) return 0;
        if (flush() != 0) return status_;
        sqlite3 *db = db_->db;
        if (!attached_) {
            int rc = sqlite3_exec(db, (std::string("ATTACH ':memory:' AS ") + PART_SCHEMA).c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) return fail("cannot open the parts' rows", rc);
            attached_ = true;
        }
        std::vector<Queued> parts;
        parts.swap(queued_);
        int32_t st = 0;
        for (const Queued &q : parts) {
            for (int64_t at = 0; st == 0 && at < q.bytes;) st = take_chunk(q.fd, &at, q.bytes);
            ::close(q.fd);
        }
        return st;
    }

    int32_t take_chunk(int fd, int64_t *at, int64_t bytes)
    {
        SqliteSpoolChunk head;
        if (!pread_fully(fd, &head, sizeof head, *at) || head.magic != SQLITE_CHUNK_MAGIC ||
            head.image_bytes > uint64_t(bytes - *at - int64_t(sizeof head)))
            return fail("a part's rows cannot be read back");
        sqlite3 *db = db_->db;
        /* The image is read where it lies: mapped, read only, never copied. */
        const int64_t image_at = *at + int64_t(sizeof head), page = ::sysconf(_SC_PAGESIZE);
        const int64_t map_at = image_at / page * page;
        const size_t map_bytes = size_t(image_at - map_at + int64_t(head.image_bytes));
        void *map = ::mmap(nullptr, map_bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, off_t(map_at));
        if (map == MAP_FAILED) return fail(std::string("a part's rows cannot be read back: ") + std::strerror(errno));
        *at = image_at + int64_t(head.image_bytes);
        auto *image = static_cast<unsigned char *>(map) + (image_at - map_at);
        int rc = sqlite3_deserialize(db, PART_SCHEMA, image, sqlite3_int64(head.image_bytes), sqlite3_int64(head.image_bytes),
                                     SQLITE_DESERIALIZE_READONLY);
        /* the image before this one is no longer SQLite's */
        unmap_part();
        part_map_ = map;
        part_map_bytes_ = map_bytes;
        if (rc != SQLITE_OK) return fail("a part's rows cannot be opened", rc);
        /* the image's one table, and the INTEGER columns a fraction made NUMERIC there */
        std::string table;
        std::vector<size_t> widen;
        {
            Stmt names;
            rc = names.prepare(db, std::string("SELECT name FROM ") + PART_SCHEMA + ".sqlite_schema WHERE type = 'table'");
            if (rc == SQLITE_OK && sqlite3_step(names.s) == SQLITE_ROW)
                table = reinterpret_cast<const char *>(sqlite3_column_text(names.s, 0));
            Stmt cols;
            if (!table.empty())
                rc = cols.prepare(db, std::string("PRAGMA ") + PART_SCHEMA + ".table_info(" + quote_identifier(table) + ")");
            for (size_t c = 0; rc == SQLITE_OK && !table.empty() && sqlite3_step(cols.s) == SQLITE_ROW; ++c) {
                const char *type = reinterpret_cast<const char *>(sqlite3_column_text(cols.s, 2));
                if (c < vars_.size() && whole_[c] && type != nullptr && std::strcmp(type, "NUMERIC") == 0) widen.push_back(c);
            }
        }
        if (table.empty()) return fail("a part's rows cannot be read back");
        if (!widen.empty() && widen_columns(widen) != 0) return status_;
        rc = sqlite3_exec(db, ("INSERT INTO main." + quote_identifier(new_) + " SELECT * FROM " + PART_SCHEMA + "." +
                               quote_identifier(table)).c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail("cannot write a part's rows", rc);
        return 0;
    }

    void detach_part()
    {
        if (attached_ && db_) sqlite3_exec(db_->db, (std::string("DETACH ") + PART_SCHEMA).c_str(), nullptr, nullptr, nullptr);
        attached_ = false;
        unmap_part();
    }

    void unmap_part()
    {
        if (part_map_ != nullptr) ::munmap(part_map_, part_map_bytes_);
        part_map_ = nullptr;
    }

    /* One value staged: missing, a whole number, another number, or text at offset in
       the batch's text. */
    struct Slot {
        union {
            double number;
            int64_t whole_number;
        };
        uint32_t offset, len;
        enum Tag : uint8_t { null, whole, real, text } tag;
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
        size_t width = vars_.size(), rows = width ? batch_used_ / width : 0;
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
        /* a row staged and not yet written moves to the front; else the last row
           written is kept, for a write without a new row staged */
        if (!staged_ && batch_used_ >= width) {
            last_row_.assign(batch_.begin() + ptrdiff_t(batch_used_ - width), batch_.begin() + ptrdiff_t(batch_used_));
            last_text_.clear();
            for (Slot &v : last_row_)
                if (v.tag == Slot::text) {
                    uint32_t at = uint32_t(last_text_.size());
                    last_text_.append(batch_text_, v.offset, v.len);
                    v.offset = at;
                }
        }
        if (staged_ && batch_used_ > 0) {
            std::copy(batch_.begin() + ptrdiff_t(batch_used_), batch_.begin() + ptrdiff_t(batch_used_ + width), batch_.begin());
            for (size_t c = 0; c < width; ++c)
                if (batch_[c].tag == Slot::text) batch_[c].offset -= uint32_t(batch_text_used_);
        }
        batch_text_.erase(0, batch_text_used_);
        if (!staged_) batch_text_.clear();
        batch_used_ = 0;
        batch_text_used_ = 0;
        return 0;
    }

    /* write() without put(): the row written last, staged again. */
    void stage_last_row()
    {
        size_t width = vars_.size();
        batch_text_.resize(batch_text_used_);
        if (batch_used_ >= width) {
            std::copy(batch_.begin() + ptrdiff_t(batch_used_ - width), batch_.begin() + ptrdiff_t(batch_used_),
                      batch_.begin() + ptrdiff_t(batch_used_));
        } else if (last_row_.size() == width) {
            uint32_t base = uint32_t(batch_text_.size());
            batch_text_ += last_text_;
            for (size_t c = 0; c < width; ++c) {
                Slot v = last_row_[c];
                if (v.tag == Slot::text) v.offset += base;
                batch_[batch_used_ + c] = v;
            }
        } else {
            for (size_t c = 0; c < width; ++c) batch_[batch_used_ + c] = Slot{{0}, 0, 0, Slot::null};
        }
        staged_ = true;
    }

    void bind(sqlite3_stmt *s, int i, const Slot &v)
    {
        switch (v.tag) {
        case Slot::text: sqlite3_bind_text(s, i, batch_text_.data() + v.offset, int(v.len), SQLITE_STATIC); break;
        case Slot::null: sqlite3_bind_null(s, i); break;
        case Slot::whole: sqlite3_bind_int64(s, i, sqlite3_int64(v.whole_number)); break;
        case Slot::real: sqlite3_bind_double(s, i, v.number); break;
        }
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
    std::vector<Slot> batch_;              /* the rows not yet inserted, then the staged one */
    size_t batch_used_ = 0;                /* ... slots of the rows written              */
    std::string batch_text_;               /* their text, then the staged row's          */
    size_t batch_text_used_ = 0;           /* ... bytes of the rows written              */
    bool staged_ = false;                  /* a row is staged after them                 */
    std::vector<Slot> last_row_;           /* the row written last, once it was inserted */
    std::string last_text_;                /* ... and its text                           */
    /* Written in parts. A worker: */
    int spool_fd_ = -1;                    /* its part's spool                           */
    size_t chunk_bytes_ = 0;               /* about the bytes of the image being filled   */
    int64_t chunk_rows_ = 0;               /* ... and its rows                           */
    /* The step's writer: */
    struct Queued {
        int fd;                            /* a part's spool, its own descriptor         */
        int64_t bytes;
    };
    std::vector<Queued> queued_;           /* parts handed on, not yet in the table      */
    bool attached_ = false;                /* PART_SCHEMA is attached                    */
    void *part_map_ = nullptr;             /* the mapping of the image it holds           */
    size_t part_map_bytes_ = 0;
};

}  // namespace

std::unique_ptr<TableWriter> make_sqlite_writer(const std::string &path, const std::string &table,
                                                const std::string &where)
{
    return std::make_unique<SqliteWriter>(path, table, where);
}

}  // namespace zyn
