/*
** Scoring against a loaded rule set: workspaces borrowed by the threads that score, one
** basket through the module's entry, and many baskets cut at customer boundaries into
** as many runs of rows as there are threads, their rows put together in input order.
*/
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../../zyncartr/host/end_codes.h"
#include "loaded_impl.h"

namespace zyn {

namespace {

void collect_rows(void *arg, const double *ids, int32_t count)
{
    auto *rows = static_cast<std::vector<double> *>(arg);
    rows->insert(rows->end(), ids, ids + count);
}

/* Fewer rows than this are scored on the calling thread: a thread costs more. */
constexpr size_t k_rows_per_thread = 2048;
/* Baskets between two looks at the stop flag. */
constexpr int64_t k_stop_every = 64;

std::string parent_item_message(std::string_view item)
{
    return "ERROR: Transaction item \"" + std::string(item) +
           "\" also appears in the\n       item hierarchy. Aborting execution.\n";
}

}  // namespace

std::unique_ptr<LoadedWork> LoadedRules::Impl::borrow()
{
    {
        std::lock_guard<std::mutex> g(work_lock);
        if (!idle.empty()) {
            std::unique_ptr<LoadedWork> w = std::move(idle.back());
            idle.pop_back();
            return w;
        }
    }
    auto w = std::make_unique<LoadedWork>();
    size_t bytes = size_t(work_bytes + LOADED_WORK_ALIGN - 1) / LOADED_WORK_ALIGN * LOADED_WORK_ALIGN;
    /* calloc: zero pages untouched until used (a large MAXSZ= sizes buffers few baskets
       fill), aligned for any type, which covers LOADED_WORK_ALIGN. */
    static_assert(alignof(std::max_align_t) >= LOADED_WORK_ALIGN, "calloc's alignment suits the workspace");
    w->memory = std::calloc(1, bytes);
    if (w->memory == nullptr) throw std::bad_alloc();
    w->work = entries->work_init(set, w->memory, int64_t(bytes));
    if (w->work == nullptr) throw std::runtime_error("the module refused a scoring workspace");
    return w;
}

void LoadedRules::Impl::give_back(std::unique_ptr<LoadedWork> w)
{
    if (!w) return;
    std::lock_guard<std::mutex> g(work_lock);
    idle.push_back(std::move(w));
}

BasketOutcome LoadedRules::Impl::score(LoadedWork &w, const std::string_view *items, const double *times,
                                       size_t count) const
{
    if (count > size_t(INT32_MAX)) throw std::invalid_argument("a basket of more than 2^31 items");
    w.texts.resize(count);
    w.lens.resize(count);
    for (size_t i = 0; i < count; ++i) {
        w.texts[i] = items[i].data();
        w.lens[i] = int32_t(std::min<size_t>(items[i].size(), INT32_MAX));
    }
    loaded_basket b{};
    b.count = int32_t(count);
    b.texts = w.texts.data();
    b.lens = w.lens.data();
    b.times = facts.timed ? times : nullptr;
    if (facts.timed && times == nullptr && count != 0)
        throw std::invalid_argument("the rules are sequence rules: every item needs a time");
    w.rows.clear();
    int32_t detail = -1;
    int32_t rc = entries->score_basket(w.work, &b, collect_rows, &w.rows, &detail);
    if (rc == LOADED_PARENT_ITEM) {
        std::string_view item = detail >= 0 && size_t(detail) < count ? items[detail] : std::string_view();
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        throw BasketError(END_DATA_MISFIT, parent_item_message(item));
    }
    return rc == LOADED_DROPPED ? BasketOutcome::dropped : BasketOutcome::scored;
}

BasketScore LoadedRules::score_basket(const BasketView &basket) const
{
    WorkLease w(*impl_);
    BasketScore out;
    out.outcome = impl_->score(*w, basket.items, basket.times, basket.count);
    out.rule_ids = w->rows;
    return out;
}

namespace {

/* What one thread made of its rows. */
struct Share {
    size_t first_row = 0, end_row = 0;
    TableScore rows;
    std::optional<BasketError> error;
    std::exception_ptr other;
    bool stopped = false;
};

}  // namespace

TableScore LoadedRules::score_many(const TransactionsView &tx, int threads, const StopFlag *stop) const
{
    if (tx.rows != 0 && (tx.customer == nullptr || tx.items == nullptr))
        throw std::invalid_argument("transactions: customers and items are needed");
    int n = threads > 0 ? std::min(threads, 256) : default_score_threads();
    n = int(std::max<size_t>(1, std::min<size_t>(size_t(n), tx.rows / k_rows_per_thread)));

    /* Shares end where a customer ends. */
    std::vector<Share> shares(static_cast<size_t>(n));
    size_t at = 0;
    for (int k = 0; k < n; ++k) {
        size_t end = k + 1 == n ? tx.rows : std::max(at, tx.rows * size_t(k + 1) / size_t(n));
        while (end > at && end < tx.rows && tx.customer[end] == tx.customer[end - 1]) ++end;
        shares[size_t(k)].first_row = at;
        shares[size_t(k)].end_row = end;
        at = end;
    }

    std::atomic<int> first_failed{INT_MAX};
    auto run = [&](int k) {
        Share &s = shares[size_t(k)];
        try {
            WorkLease w(*impl_);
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
                    BasketOutcome o = impl_->score(*w, tx.items + r, tx.times != nullptr ? tx.times + r : nullptr, e - r);
                    if (o == BasketOutcome::dropped) {
                        s.rows.dropped += 1;
                    } else {
                        s.rows.scored += 1;
                        s.rows.customer.insert(s.rows.customer.end(), w->rows.size(), tx.customer[r]);
                        s.rows.rule_id.insert(s.rows.rule_id.end(), w->rows.begin(), w->rows.end());
                    }
                } catch (const BasketError &err) {
                    s.error = err;
                    int expected = first_failed.load();
                    while (k < expected && !first_failed.compare_exchange_weak(expected, k)) {
                    }
                    return;
                }
                r = e;
            }
        } catch (...) {
            s.other = std::current_exception();
            int expected = first_failed.load();
            while (k < expected && !first_failed.compare_exchange_weak(expected, k)) {
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(n - 1));
    for (int k = 1; k < n; ++k) helpers.emplace_back(run, k);
    run(0);
    for (std::thread &t : helpers) t.join();

    for (const Share &s : shares) {
        if (s.error) throw *s.error;
        if (s.other) std::rethrow_exception(s.other);
        if (s.stopped) throw Stopped();
    }
    if (shares.size() == 1) return std::move(shares[0].rows);
    TableScore out;
    size_t total = 0;
    for (const Share &s : shares) total += s.rows.rule_id.size();
    out.customer.reserve(total);
    out.rule_id.reserve(total);
    for (Share &s : shares) {
        out.customer.insert(out.customer.end(), s.rows.customer.begin(), s.rows.customer.end());
        out.rule_id.insert(out.rule_id.end(), s.rows.rule_id.begin(), s.rows.rule_id.end());
        out.customers += s.rows.customers;
        out.scored += s.rows.scored;
        out.dropped += s.rows.dropped;
    }
    return out;
}

}  // namespace zyn
