/*
** The inside of a LoadedRules, shared by loading (loaded_rules.cpp), scoring
** (loaded_score.cpp) and recommending (loaded_recommend.cpp): the module's entries and
** its loaded set, the pools that hold the set, and the workspaces that threads borrow.
*/
#ifndef ZYN_LOADED_LOADED_IMPL_H
#define ZYN_LOADED_LOADED_IMPL_H

#include <algorithm>
#include <climits>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "../../abi/loaded_api.h"
#include "loaded_rules.h"

namespace zyn {

/* One thread's workspace while it is borrowed, with the argument arrays of the module's
   basket call. */
struct LoadedWork {
    void *memory = nullptr;
    loaded_work *work = nullptr;
    std::vector<const char *> texts;
    std::vector<int32_t> lens;
    std::vector<double> rows;            /* RULEIDs of the basket being scored        */
    std::vector<loaded_ranked> ranked;   /* recommendations of the basket being ranked */
    ~LoadedWork();
};

struct LoadedRules::Impl {
    LoadOptions options;
    void *library = nullptr;             /* the module, kept mapped for the set       */
    const loaded_entries *entries = nullptr;
    std::shared_ptr<void> pools;         /* every pool the load made                  */
    loaded_set *set = nullptr;
    loaded_facts facts{};
    int64_t work_bytes = 0;

    std::mutex work_lock;
    std::vector<std::unique_ptr<LoadedWork>> idle;    /* workspaces not borrowed      */

    ~Impl();
    std::unique_ptr<LoadedWork> borrow();
    void give_back(std::unique_ptr<LoadedWork> w);
    /* Scores one basket in `w`: w.rows gets its RULEIDs. Throws BasketError. */
    BasketOutcome score(LoadedWork &w, const std::string_view *items, const double *times, size_t count) const;
    /* Ranks one basket in `w` by `by` (LOADED_BY_*), at most `top` (0: every one):
       w.ranked gets its recommendations. Throws BasketError. */
    BasketOutcome rank(LoadedWork &w, const std::string_view *items, const double *times, size_t count, int32_t by,
                       int32_t top) const;
};

/* A borrowed workspace, given back however the scope ends. */
class WorkLease {
public:
    explicit WorkLease(LoadedRules::Impl &impl) : impl_(impl), work_(impl.borrow()) {}
    ~WorkLease() { impl_.give_back(std::move(work_)); }
    LoadedWork &operator*() { return *work_; }
    LoadedWork *operator->() { return work_.get(); }

private:
    LoadedRules::Impl &impl_;
    std::unique_ptr<LoadedWork> work_;
};

/* Fewer rows than this are scored on the calling thread: a thread costs more. */
constexpr size_t k_rows_per_thread = 2048;
/* Shares per thread of a call on several threads: threads that finish early take the
   next share, so a slow core (or one another process holds) delays the call by a share,
   not by a quarter of it. */
constexpr size_t k_shares_per_thread = 4;
/* Baskets between two looks at the stop flag. */
constexpr int64_t k_stop_every = 64;

/*
** Many baskets (runs of equal customers) on `threads` threads: the rows cut into shares,
** each ending where a customer ends, that the threads take in turn; each share's baskets
** go through basket(work, items, times, count, customer, rows) in the workspace of the
** thread that took it. The shares' rows come back in input order, one part a share. The
** first share to fail in input order gives the exception.
*/
template <class Rows, class Basket>
std::vector<Rows> over_shares(LoadedRules::Impl &impl, const TransactionsView &tx, int threads, const StopFlag *stop,
                              Basket basket)
{
    struct Share {
        size_t first_row = 0, end_row = 0;
        Rows rows;
        std::optional<BasketError> error;
        std::exception_ptr other;
        bool stopped = false;
    };
    if (tx.rows != 0 && (tx.customer == nullptr || tx.items == nullptr))
        throw std::invalid_argument("transactions: customers and items are needed");
    int n = threads > 0 ? std::min(threads, 256) : default_score_threads();
    n = int(std::max<size_t>(1, std::min<size_t>(size_t(n), tx.rows / k_rows_per_thread)));
    size_t count = n == 1 ? 1 : std::min(size_t(n) * k_shares_per_thread, tx.rows / k_rows_per_thread);

    std::vector<Share> shares(count);
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
        size_t end = k + 1 == count ? tx.rows : std::max(at, tx.rows * (k + 1) / count);
        while (end > at && end < tx.rows && tx.customer[end] == tx.customer[end - 1]) ++end;
        shares[k].first_row = at;
        shares[k].end_row = end;
        at = end;
    }

    std::atomic<size_t> first_failed{SIZE_MAX};
    auto failed = [&first_failed](size_t k) {
        size_t expected = first_failed.load();
        while (k < expected && !first_failed.compare_exchange_weak(expected, k)) {
        }
    };
    std::atomic<size_t> next{0};
    auto run_share = [&](LoadedWork &w, size_t k) {
        Share &s = shares[k];
        int64_t baskets = 0;
        for (size_t r = s.first_row; r < s.end_row;) {
            if (first_failed.load(std::memory_order_relaxed) < k) return;
            if (stop != nullptr && ++baskets % k_stop_every == 0 && stop->load(std::memory_order_relaxed)) {
                s.stopped = true;
                return;
            }
            size_t e = r + 1;
            while (e < s.end_row && tx.customer[e] == tx.customer[r]) ++e;
            s.rows.customers += 1;
            try {
                BasketOutcome o = basket(w, tx.items + r, tx.times != nullptr ? tx.times + r : nullptr, e - r,
                                         tx.customer[r], s.rows);
                if (o == BasketOutcome::dropped) s.rows.dropped += 1;
                else s.rows.scored += 1;
            } catch (const BasketError &err) {
                s.error = err;
                failed(k);
                return;
            }
            r = e;
        }
    };
    std::mutex fault_lock;
    std::exception_ptr fault;     /* a workspace a thread could not have */
    auto run = [&]() {
        std::optional<WorkLease> w;
        try {
            w.emplace(impl);
        } catch (...) {
            std::lock_guard<std::mutex> g(fault_lock);
            if (!fault) fault = std::current_exception();
            return;
        }
        for (size_t k; (k = next.fetch_add(1)) < count;) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                shares[k].stopped = true;
                continue;
            }
            try {
                run_share(**w, k);
            } catch (...) {
                shares[k].other = std::current_exception();
                failed(k);
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(n - 1));
    for (int k = 1; k < n; ++k) helpers.emplace_back(run);
    run();
    for (std::thread &t : helpers) t.join();

    std::vector<Rows> parts;
    parts.reserve(count);
    for (Share &s : shares) {
        if (s.error) throw *s.error;
        if (s.other) std::rethrow_exception(s.other);
        if (s.stopped) throw Stopped();
        parts.push_back(std::move(s.rows));
    }
    if (fault) std::rethrow_exception(fault);
    return parts;
}

/* The parts of over_shares as one: join(out, part) appends a part's rows; the counts
   are summed. */
template <class Rows, class Join>
Rows joined(std::vector<Rows> parts, Join join)
{
    if (parts.size() == 1) return std::move(parts[0]);
    Rows out;
    for (Rows &p : parts) {
        join(out, p);
        out.customers += p.customers;
        out.scored += p.scored;
        out.dropped += p.dropped;
    }
    return out;
}

}  // namespace zyn

#endif
