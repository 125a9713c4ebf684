/*
** The grouping reader (see grouped_reader.h). Each row read becomes a record: its group
** number (the order of the group's first row), then the values of the needed columns
** (a text as its length and bytes, a number as its 8 bytes). Records pile up in memory;
** when they pass the budget they are sorted by group number, stably, and written to a
** temporary file as a run. Delivering merges the runs (and what is still in memory) by
** group number, earlier runs first on a tie, which keeps every group's rows in order.
** The index of groups (one entry per distinct key) stays in memory.
*/
#include "grouped_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <queue>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../core/host_core.h"
#include "../core/stop_signals.h"

namespace zyn {

namespace {

struct Record {
    uint64_t group;
    size_t at;       /* offset of its bytes in the arena */
    uint32_t len;
};

/* A sorted run on disk, read back one record at a time. */
struct Run {
    std::FILE *file = nullptr;
    uint64_t group = 0;
    std::vector<char> bytes;
    bool done = false;

    ~Run()
    {
        if (file != nullptr) std::fclose(file);
    }
    bool advance()
    {
        uint32_t len = 0;
        if (std::fread(&group, sizeof group, 1, file) != 1 || std::fread(&len, sizeof len, 1, file) != 1) {
            done = true;
            return !std::ferror(file);
        }
        bytes.resize(len);
        if (len > 0 && std::fread(bytes.data(), 1, len, file) != len) return false;
        return true;
    }
};

/* Group numbers by key: open addressing over slots that keep each key's hash, group and
   place in one arena of keys, so a lookup touches one slot and one key. */
class KeyIndex {
public:
    uint64_t find_or_add(const std::string &key)
    {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        uint64_t h = std::hash<std::string>{}(key) | 1;   /* 0: an empty slot */
        size_t mask = slots_.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (s.hash == 0) {
                s = {h, count_, keys_.size(), uint32_t(key.size())};
                keys_.insert(keys_.end(), key.begin(), key.end());
                return count_++;
            }
            if (s.hash == h && s.len == key.size() && std::memcmp(keys_.data() + s.at, key.data(), key.size()) == 0)
                return s.group;
        }
    }
    void clear()
    {
        std::vector<Slot>().swap(slots_);
        std::vector<char>().swap(keys_);
        count_ = 0;
    }

private:
    struct Slot {
        uint64_t hash = 0, group = 0;
        size_t at = 0;
        uint32_t len = 0;
    };
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        size_t mask = slots_.size() - 1;
        for (const Slot &s : old) {
            if (s.hash == 0) continue;
            size_t i = size_t(s.hash) & mask;
            while (slots_[i].hash != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::vector<char> keys_;
    uint64_t count_ = 0;
};

class GroupedReader final : public TableReader {
public:
    GroupedReader(std::unique_ptr<TableReader> inner, GroupingPlan plan)
        : inner_(std::move(inner)), plan_(std::move(plan)), cells_(plan_.vars.size())
    {
        budget_ = GROUPBY_MEMORY_DEFAULT;
        if (auto text = setting("GROUPBYMEM")) budget_ = std::max<int64_t>(1, std::atoll(text->c_str()));
    }

    int32_t next() noexcept override
    {
        at_row = false;
        if (failure != 0) return failure;
        try {
            if (!gathered_) {
                int32_t st = gather();
                if (st != 0) return failure = st;
                gathered_ = true;
            }
            return deliver();
        } catch (const std::bad_alloc &) {
            return failure = no_memory();
        } catch (const std::exception &e) {
            return failure = host_status(plan_.where + ": grouping its rows failed: " + e.what());
        }
    }
    int32_t skip() noexcept override { return next(); }
    const Cell *cells() const override { return cells_.data(); }

private:
    /* The rows held in memory, or the index of distinct groups, outgrew what the system
       gives: the budget is what the user can change. */
    [[gnu::cold]] int32_t no_memory() noexcept
    {
        try {
            return host_status_no_memory(plan_.where + ": there is not enough memory to group its rows (GROUPBY=) with " +
                                         std::to_string(budget_) +
                                         " bytes of rows held in memory; a smaller GROUPBYMEM= puts more of them in "
                                         "temporary files.");
        } catch (...) {
            return host_status_no_memory({});
        }
    }

    void append_value(std::string &out, const Cell &c, const Variable &v, bool key)
    {
        if (!kind_is_numeric(v.kind)) {
            uint32_t n = c.len;
            out.append(reinterpret_cast<const char *>(&n), sizeof n);
            out.append(c.text, c.len);
            return;
        }
        double d = c.number;
        if (key) {
            if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();   /* one missing value */
            if (d == 0) d = 0;                                                 /* -0 and 0 alike   */
        }
        out.append(reinterpret_cast<const char *>(&d), sizeof d);
    }

    int32_t gather()
    {
        int64_t row = 0;
        std::string key, rec;
        for (;;) {
            int32_t st = inner_->next();
            if (st == STATUS_EOD) break;
            if (st != 0) return st;
            if (stop_requested()) return host_status(k_stopped_text);   /* the rows are not all gathered first */
            ++row;
            if (row < plan_.first) continue;
            if (plan_.last && row > *plan_.last) break;
            const Cell *c = inner_->cells();
            key.clear();
            for (uint32_t g : plan_.group_columns) append_value(key, c[g], plan_.vars[g], true);
            uint64_t group = groups_.find_or_add(key);
            rec.clear();
            for (size_t k = 0; k < plan_.vars.size(); ++k)
                if (plan_.needed[k]) append_value(rec, c[k], plan_.vars[k], false);
            records_.push_back({group, arena_.size(), uint32_t(rec.size())});
            arena_.insert(arena_.end(), rec.begin(), rec.end());
            if (int64_t(arena_.size() + records_.size() * sizeof(Record)) > budget_) {
                st = spill();
                if (st != 0) return st;
            }
        }
        groups_.clear();
        sort_memory();
        if (!runs_.empty()) {
            if (!records_.empty()) {
                int32_t st = spill();
                if (st != 0) return st;
            }
            for (size_t i = 0; i < runs_.size(); ++i) {
                std::rewind(runs_[i]->file);
                if (!runs_[i]->advance()) return io_failure();
                if (!runs_[i]->done) heap_.push({runs_[i]->group, i});
            }
        }
        return 0;
    }

    void sort_memory()
    {
        std::stable_sort(records_.begin(), records_.end(),
                         [](const Record &a, const Record &b) { return a.group < b.group; });
    }

    int32_t spill()
    {
        sort_memory();
        auto run = std::make_unique<Run>();
        run->file = spill_file();
        if (run->file == nullptr) return io_failure();
        for (const Record &r : records_) {
            if (std::fwrite(&r.group, sizeof r.group, 1, run->file) != 1 ||
                std::fwrite(&r.len, sizeof r.len, 1, run->file) != 1 ||
                (r.len > 0 && std::fwrite(arena_.data() + r.at, 1, r.len, run->file) != r.len))
                return io_failure();
        }
        if (std::fflush(run->file) != 0) return io_failure();
        runs_.push_back(std::move(run));
        records_.clear();
        arena_.clear();
        return 0;
    }

    /* A run's file: made private (mode 0600) in the folder TMPDIR names, else /tmp, and
       unlinked at once, so nothing is left behind whatever ends the process. */
    std::FILE *spill_file()
    {
        const char *env = std::getenv("TMPDIR");
        spill_dir_ = env != nullptr && env[0] != '\0' ? env : "/tmp";
        std::string templ = spill_dir_ + "/zyn-groupby-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.data());
        std::FILE *f = ::fdopen(fd, "w+b");
        if (f == nullptr) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
        return f;
    }

    int32_t io_failure()
    {
        return host_status(plan_.where + ": its rows could not be grouped in a temporary file in " + spill_dir_ +
                           " (GROUPBY=): " + std::strerror(errno) + ".");
    }

    /* The cells of one record; texts are copied so they outlive the run's buffer, with
       the readable slack after them that every cell promises. */
    void decode(const char *p, uint32_t len)
    {
        row_.assign(p, p + len);
        row_.resize(len + CELL_TEXT_SLACK, ' ');
        const char *q = row_.data();
        for (size_t k = 0; k < plan_.vars.size(); ++k) {
            if (!plan_.needed[k]) continue;
            Cell &c = cells_[k];
            if (!kind_is_numeric(plan_.vars[k].kind)) {
                uint32_t n;
                std::memcpy(&n, q, sizeof n);
                q += sizeof n;
                c.text = q;
                c.len = n;
                q += n;
            } else {
                std::memcpy(&c.number, q, sizeof c.number);
                q += sizeof c.number;
            }
        }
    }

    int32_t deliver()
    {
        if ((++delivered_ & uint64_t(k_stop_poll_rows - 1)) == 0) poll_stop();   /* no reader reports progress now */
        if (runs_.empty()) {
            if (next_ >= records_.size()) return STATUS_EOD;
            const Record &r = records_[next_++];
            decode(arena_.data() + r.at, r.len);
        } else {
            if (heap_.empty()) return STATUS_EOD;
            auto [group, i] = heap_.top();
            heap_.pop();
            Run &run = *runs_[i];
            decode(run.bytes.data(), uint32_t(run.bytes.size()));
            if (!run.advance()) return failure = io_failure();
            if (!run.done) heap_.push({run.group, i});
        }
        at_row = true;
        return 0;
    }

    using HeapEntry = std::pair<uint64_t, size_t>;   /* group, run: earlier runs first */

    std::unique_ptr<TableReader> inner_;
    GroupingPlan plan_;
    std::vector<Cell> cells_;
    int64_t budget_;
    bool gathered_ = false;
    KeyIndex groups_;
    std::vector<char> arena_;
    std::vector<Record> records_;
    size_t next_ = 0;
    uint64_t delivered_ = 0;
    std::vector<std::unique_ptr<Run>> runs_;
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> heap_;
    std::vector<char> row_;
    std::string spill_dir_;   /* the folder of the last run's file, for messages */
};

}  // namespace

std::unique_ptr<TableReader> grouped_reader(std::unique_ptr<TableReader> inner, GroupingPlan plan)
{
    return std::make_unique<GroupedReader>(std::move(inner), std::move(plan));
}

}  // namespace zyn
