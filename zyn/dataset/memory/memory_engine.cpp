/*
** The memory storage engine (see memory_engine.h): readers hand out cells that point
** into a table's columns, writers build a new table that replaces the member on commit.
*/
#include "memory_engine.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "../../core/host_core.h"
#include "../../core/stop_signals.h"
#include "../../core/text.h"

namespace zyn {

namespace {

// Keeps data sets as columns in memory and offers them through the storage engine interface. A
// store is registered under a made-up folder name with this prefix, and that name, carried in
// Location::folder, leads back to the store. Readers share a table and hand out cells that point
// into it, while a writer fills a table of its own and swaps it in on commit, so a reader opened
// earlier goes on with the old one. A text column is one run of bytes: starts marks where its
// values begin and end, and codes says which value each row has.
constexpr const char *k_folder_prefix = "<memory library ";

struct StoreRegistry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<MemoryStore>> stores;
};

StoreRegistry &store_registry()
{
    static StoreRegistry r;
    return r;
}

// The shared_ptr keeps the store alive for the caller even if it is unregistered meanwhile.
// Folders without the prefix are turned away before the lock is taken.
std::shared_ptr<MemoryStore> store_of(const Location &loc)
{
    if (loc.folder.compare(0, std::strlen(k_folder_prefix), k_folder_prefix) != 0) return nullptr;
    StoreRegistry &r = store_registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.stores.find(loc.folder);
    return it == r.stores.end() ? nullptr : it->second;
}

// Holds the table for as long as it lives, which keeps the text pointers in its cells valid. Each
// next() overwrites the same cells.
class MemoryReader final : public TableReader {
public:
    MemoryReader(std::shared_ptr<const MemoryTable> t, const std::vector<bool> &needed) : table_(std::move(t))
    {
        // One cell for every column, so that a cell's index is its column number; cells of columns
        // not needed keep their initial state.
        cells_.resize(table_->columns.size());
        for (size_t c = 0; c < needed.size() && c < table_->columns.size(); ++c)
            if (needed[c]) used_.push_back(uint32_t(c));
    }

    int32_t next() noexcept override
    {
        if (row_ >= table_->rows) {
            at_row = false;
            return STATUS_EOD;
        }
        size_t r = size_t(row_++);
        // With a power of two, the mask is zero at row 0 and then once every k_stop_poll_rows
        // rows, which keeps the poll out of most rows.
        if ((r & size_t(k_stop_poll_rows - 1)) == 0) poll_stop();
        for (uint32_t c : used_) {
            const MemoryColumn &col = table_->columns[c];
            Cell &cell = cells_[c];
            if (kind_is_numeric(col.var.kind)) {
                cell.number = col.numbers[r];
                continue;
            }
            uint32_t v = col.codes[r];
            // A missing text becomes length 0 with a pointer into the column, so nothing of the
            // row before is left in the cell.
            if (v == MEMORY_MISSING) {
                cell.text = col.bytes.data();
                cell.len = 0;
            } else {
                // A value ends where the next one starts: with starts {0, 3, 5}, code 1 is the 2
                // bytes from offset 3.
                cell.text = col.bytes.data() + col.starts[v];
                cell.len = uint32_t(col.starts[v + 1] - col.starts[v]);
            }
        }
        at_row = true;
        return 0;
    }

    // Passes a row without filling cells, so at_row is cleared: the cells may still hold an
    // earlier row.
    int32_t skip() noexcept override
    {
        if (row_ >= table_->rows) {
            at_row = false;
            return STATUS_EOD;
        }
        ++row_;
        at_row = false;
        return 0;
    }

    const Cell *cells() const override { return cells_.data(); }

private:
    std::shared_ptr<const MemoryTable> table_;
    std::vector<Cell> cells_;
    std::vector<uint32_t> used_;
    int64_t row_ = 0;
};

class MemoryInput final : public InputTable {
public:
    explicit MemoryInput(std::shared_ptr<const MemoryTable> t) : table_(std::move(t))
    {
        for (const MemoryColumn &c : table_->columns) vars_.push_back(c.var);
    }
    const std::vector<Variable> &variables() const override { return vars_; }
    int64_t row_count(int32_t *status) override
    {
        *status = 0;
        return table_->rows;
    }
    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        return std::make_unique<MemoryReader>(table_, needed);
    }

private:
    std::shared_ptr<const MemoryTable> table_;
    std::vector<Variable> vars_;
};

}  // namespace

// Builds a table nobody else sees until commit. begin comes first, then put and write for each
// row; a further write() without a put() stores the same row again.
class MemoryWriter final : public TableWriter {
public:
    MemoryWriter(std::shared_ptr<MemoryStore> store, std::string member, std::string display)
        : store_(std::move(store)), member_(std::move(member)), display_(std::move(display))
    {
    }

    int32_t begin(const std::vector<Variable> &vars) override
    {
        table_ = std::make_shared<MemoryTable>();
        for (const Variable &v : vars) {
            table_->columns.emplace_back();
            table_->columns.back().var = v;
        }
        staged_.assign(vars.size(), OutValue{});
        texts_.assign(vars.size(), std::string());
        return 0;
    }

    /* The values are copied: the caller's buffers may change before write(). */
    void put(const OutValue *values) override
    {
        // Reads one value for each column given to begin, in that order. Texts are copied into
        // texts_, and write() takes them from there, not from the pointer in staged_.
        for (size_t c = 0; c < staged_.size(); ++c) {
            staged_[c] = values[c];
            if (!kind_is_numeric(table_->columns[c].var.kind)) texts_[c].assign(values[c].text, values[c].len);
        }
        have_row_ = true;
    }

    int32_t write() override
    {
        if (!table_ || !have_row_) return host_status("Data set " + display_ + ": a row was written before its values were given.");
        for (size_t c = 0; c < staged_.size(); ++c) {
            MemoryColumn &col = table_->columns[c];
            if (kind_is_numeric(col.var.kind)) {
                col.numbers.push_back(staged_[c].number);
                continue;
            }
            const std::string &t = texts_[c];
            // starts has one entry more than there are values, so n is the number of values stored
            // so far.
            size_t n = col.starts.size() - 1;
            // Compared with the latest value alone, not searched for: the rows A, A, B, A get the
            // codes 0, 0, 1, 2 and store A twice. Equal codes thus mean equal texts, but different
            // codes do not mean different ones.
            bool same = n > 0 && col.starts[n] - col.starts[n - 1] == t.size() &&
                        std::memcmp(col.bytes.data() + col.starts[n - 1], t.data(), t.size()) == 0;
            if (!same && !col.add_value(t.data(), t.size()))
                return host_status("Data set " + display_ + ": variable " + col.var.name +
                                   " has more distinct values than a memory data set holds.");
            // The latest value's code, whether it was just added or is shared with the row before:
            // with 3 values starts has 4 entries and the code is 2.
            col.codes.push_back(uint32_t(col.starts.size() - 2));
        }
        ++table_->rows;
        return 0;
    }

    /* A customer's rows differ in RULEID only: the common values are stored once (a
       text column keeps one value for the run), the numbers appended in one go. */
    int32_t write_rows(OutValue *values, int32_t column, const double *numbers, int32_t count,
                       int32_t *written) override
    {
        *written = 0;
        if (count <= 0) return 0;
        // Changes the caller's own values. A negative column means that no number varies and all
        // rows are alike.
        if (column >= 0) values[column].number = numbers[0];
        put(values);
        // The first row takes the ordinary way, which checks the input and settles each text's
        // code. With numbers 7, 8, 9 it stores 7, and the loop below adds 8 and 9.
        int32_t st = write();
        if (st != 0) return st;
        ++*written;
        size_t more = size_t(count - 1);
        for (size_t c = 0; c < staged_.size(); ++c) {
            MemoryColumn &col = table_->columns[c];
            if (!kind_is_numeric(col.var.kind))
                col.codes.append(more, col.codes.back());
            else if (int32_t(c) == column)
                col.numbers.append(numbers + 1, numbers + count);
            else
                col.numbers.append(more, staged_[c].number);
        }
        table_->rows += int64_t(more);
        *written = count;
        // Leaves the staged row equal to the last one written, so a write() without a new put()
        // would repeat that row.
        if (column >= 0) staged_[size_t(column)].number = numbers[count - 1];
        return 0;
    }

    int32_t commit() override
    {
        // A writer committed without begin puts an empty table in place, with no columns and no
        // rows.
        if (!table_) table_ = std::make_shared<MemoryTable>();
        // Must come before the table is handed over: from then on the store shares it as const
        // with its readers.
        for (MemoryColumn &col : table_->columns) {
            col.finish();
            col.numbers.shrink_to_fit();
            col.codes.shrink_to_fit();
        }
        store_->commit(member_, std::move(table_));
        table_.reset();
        return 0;
    }

    void discard() override { table_.reset(); }

    // Gives 0 once the table has been committed or discarded, so the count has to be asked for
    // before.
    int64_t rows_written() const override { return table_ ? table_->rows : 0; }

private:
    std::shared_ptr<MemoryStore> store_;
    std::string member_, display_;
    std::shared_ptr<MemoryTable> table_;
    std::vector<OutValue> staged_;
    std::vector<std::string> texts_;
    bool have_row_ = false;
};

namespace {

class MemoryEngine final : public StorageEngine {
public:
    const char *name() const override { return "memory"; }

    bool serves(const Location &loc) const override { return store_of(loc) != nullptr; }

    bool has_member(const Location &loc) const override
    {
        auto s = store_of(loc);
        return s && s->get(loc.member);
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        auto s = store_of(loc);
        auto t = s ? s->get(loc.member) : nullptr;
        if (!t) {
            *error = "Data set " + loc.display + " does not exist.";
            return nullptr;
        }
        return std::make_unique<MemoryInput>(std::move(t));
    }

    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        auto s = store_of(loc);
        if (!s) {
            *error = "Data set " + loc.display + " is not in a memory library.";
            return nullptr;
        }
        return std::make_unique<MemoryWriter>(std::move(s), loc.member, loc.display);
    }
};

}  // namespace

bool MemoryColumn::add_value(const char *text, size_t len)
{
    // With k values starts has k + 1 entries and the new code would be k. Refusing here keeps the
    // highest code at MEMORY_MISSING - 1, so no real value can be taken for a missing one.
    if (starts.size() > size_t(MEMORY_MISSING)) return false;
    bytes.append(text, len);
    starts.push_back(bytes.size());
    return true;
}

void MemoryColumn::finish()
{
    // The blanks lie after the last value and no entry of starts covers them. A value added later
    // would count them as its own text, so this is called once, after the last row.
    bytes.append(CELL_TEXT_SLACK, ' ');
    bytes.shrink_to_fit();
}

// Replaces the member without listing it in written_, unlike commit.
void MemoryStore::put(const std::string &member, std::shared_ptr<const MemoryTable> table)
{
    std::lock_guard<std::mutex> g(lock_);
    members_[upper(member)] = std::move(table);
}

// Returns a share of the table, so the lock is not needed while it is read and a later replacement
// does not disturb the reader.
std::shared_ptr<const MemoryTable> MemoryStore::get(const std::string &member) const
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = members_.find(upper(member));
    return it == members_.end() ? nullptr : it->second;
}

std::vector<std::string> MemoryStore::written() const
{
    std::lock_guard<std::mutex> g(lock_);
    return written_;
}

// One lock covers both changes, so nobody sees the new table without its name in the list.
void MemoryStore::commit(const std::string &member, std::shared_ptr<const MemoryTable> table)
{
    std::lock_guard<std::mutex> g(lock_);
    std::string key = upper(member);
    members_[key] = std::move(table);
    // A member committed again keeps its first place and is listed once.
    for (const std::string &w : written_)
        if (w == key) return;
    written_.push_back(key);
}

std::string register_memory_store(std::shared_ptr<MemoryStore> store)
{
    // Counts up for the life of the process, so a folder name is not given out again after its
    // store is unregistered.
    static std::atomic<uint64_t> serial{0};
    std::string folder = k_folder_prefix + std::to_string(++serial) + ">";
    StoreRegistry &r = store_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.stores[folder] = std::move(store);
    return folder;
}

// Removes the registry's share alone: tables being read and writers already open hold their own.
// An unknown folder is ignored.
void unregister_memory_store(const std::string &folder)
{
    StoreRegistry &r = store_registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.stores.erase(folder);
}

StorageEngine &memory_engine()
{
    static MemoryEngine e;
    return e;
}

}  // namespace zyn
