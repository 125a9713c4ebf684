/*
** Scoring against a loaded rule set: workspaces borrowed by the threads that score, one
** basket through the module's entry (rule rows, or ranked ones), and many baskets cut at
** customer boundaries over threads (over_shares in loaded_impl.h).
*/
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../../abi/end_codes.h"
#include "loaded_impl.h"

namespace zyn {

namespace {

// The module's score_basket calls this with `arg` pointing at the workspace's `rows`. It appends,
// so rows handed over in several calls add up; score() empties the vector beforehand.
void collect_rows(void *arg, const double *ids, int32_t count)
{
    auto *rows = static_cast<std::vector<double> *>(arg);
    rows->insert(rows->end(), ids, ids + count);
}

// The counterpart for rank_basket: whole loaded_ranked records are copied into the workspace's
// `ranked`, in the order they arrive.
void collect_ranked(void *arg, const loaded_ranked *rows, int32_t count)
{
    auto *ranked = static_cast<std::vector<loaded_ranked> *>(arg);
    ranked->insert(ranked->end(), rows, rows + count);
}

// The line break inside the text and the newline at its end belong to the message, which reads as
// two log lines.
std::string parent_item_message(std::string_view item)
{
    return "ERROR: Transaction item \"" + std::string(item) +
           "\" also appears in the\n       item hierarchy. Aborting execution.\n";
}

}  // namespace

// Takes the workspace returned last, or builds a new one when none is idle. The lock covers only
// the list, so allocating and initialising a workspace does not hold up other threads. Since
// give_back() keeps what it gets, the pool grows to the largest number of workspaces borrowed at
// once.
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
    // Rounds up to a whole multiple of the alignment: with an alignment of 16, 100 bytes would
    // become 115 / 16 = 7 blocks, that is 112 bytes.
    size_t bytes = size_t(work_bytes + LOADED_WORK_ALIGN - 1) / LOADED_WORK_ALIGN * LOADED_WORK_ALIGN;
    /* calloc: zero pages untouched until used (a large MAXSZ= sizes buffers few baskets
       fill), aligned for any type, which covers LOADED_WORK_ALIGN. */
    static_assert(alignof(std::max_align_t) >= LOADED_WORK_ALIGN, "calloc's alignment suits the workspace");
    w->memory = std::calloc(1, bytes);
    if (w->memory == nullptr) throw std::bad_alloc();
    // The module builds its workspace inside this memory, so the memory must live as long as
    // `work` is used.
    w->work = entries->work_init(set, w->memory, int64_t(bytes));
    if (w->work == nullptr) throw std::runtime_error("the module refused a scoring workspace");
    return w;
}

// A null pointer is ignored, so `idle` never holds one and borrow() can hand out its entries
// unchecked.
void LoadedRules::Impl::give_back(std::unique_ptr<LoadedWork> w)
{
    if (!w) return;
    std::lock_guard<std::mutex> g(work_lock);
    idle.push_back(std::move(w));
}

namespace {

/* The module's basket of `count` items, its arrays in `w`. */
loaded_basket basket_arguments(LoadedWork &w, const loaded_facts &facts, const std::string_view *items,
                               const double *times, size_t count)
{
    // The module counts items in an int32_t; a larger count would be cut by the cast below.
    if (count > size_t(INT32_MAX)) throw std::invalid_argument("a basket of more than 2^31 items");
    w.texts.resize(count);
    w.lens.resize(count);
    // Only pointers and lengths are passed, not copies of the texts, so the caller's items must
    // stay alive until the module's call returns. A length beyond INT32_MAX is clipped to it.
    for (size_t i = 0; i < count; ++i) {
        w.texts[i] = items[i].data();
        w.lens[i] = int32_t(std::min<size_t>(items[i].size(), INT32_MAX));
    }
    loaded_basket b{};
    b.count = int32_t(count);
    b.texts = w.texts.data();
    b.lens = w.lens.data();
    // Times given to an untimed rule set are ignored rather than refused.
    b.times = facts.timed ? times : nullptr;
    // An empty basket passes without times, as it has no item that lacks one.
    if (facts.timed && times == nullptr && count != 0)
        throw std::invalid_argument("the rules are sequence rules: every item needs a time");
    return b;
}

/* What the module's basket call gave; an item it refused ends in BasketError. */
BasketOutcome basket_outcome(int32_t rc, int32_t detail, const std::string_view *items, size_t count)
{
    if (rc == LOADED_PARENT_ITEM) {
        // `detail` is the index of the refused item. It starts as -1 in the callers, and an index
        // outside the basket gives an empty name instead of a read past the array.
        std::string_view item = detail >= 0 && size_t(detail) < count ? items[detail] : std::string_view();
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        throw BasketError(END_DATA_MISFIT, parent_item_message(item));
    }
    if (rc == LOADED_NOT_RANKED) throw std::invalid_argument("the rules were loaded without rank: they rank nothing");
    return rc == LOADED_DROPPED ? BasketOutcome::dropped : BasketOutcome::scored;
}

}  // namespace

// The rule ids stay in w.rows until the next score() on the same workspace, so callers copy them
// before reusing it. Clearing first keeps a dropped basket from showing the rows of the one
// before.
BasketOutcome LoadedRules::Impl::score(LoadedWork &w, const std::string_view *items, const double *times,
                                       size_t count) const
{
    loaded_basket b = basket_arguments(w, facts, items, times, count);
    w.rows.clear();
    int32_t detail = -1;
    int32_t rc = entries->score_basket(w.work, &b, collect_rows, &w.rows, &detail);
    return basket_outcome(rc, detail, items, count);
}

// Works as score() does but fills w.ranked and leaves w.rows alone. Both share the workspace's
// `texts` and `lens`, so one workspace serves one call at a time.
BasketOutcome LoadedRules::Impl::rank(LoadedWork &w, const std::string_view *items, const double *times,
                                      size_t count, int32_t by, int32_t top) const
{
    loaded_basket b = basket_arguments(w, facts, items, times, count);
    w.ranked.clear();
    int32_t detail = -1;
    int32_t rc = entries->rank_basket(w.work, &b, by, top, collect_ranked, &w.ranked, &detail);
    return basket_outcome(rc, detail, items, count);
}

BasketScore LoadedRules::score_basket(const BasketView &basket) const
{
    WorkLease w(*impl_);
    BasketScore out;
    out.outcome = impl_->score(*w, basket.items, basket.times, basket.count);
    // Copied, not moved: the workspace keeps its grown buffer for the next basket.
    out.rule_ids = w->rows;
    return out;
}

std::vector<TableScore> LoadedRules::score_parts(const TransactionsView &tx, int threads, const StopFlag *stop) const
{
    return over_shares<TableScore>(
        *impl_, tx, threads, stop,
        [this](LoadedWork &w, const std::string_view *items, const double *times, size_t count, int64_t customer,
               TableScore &rows) {
            BasketOutcome o = impl_->score(w, items, times, count);
            // The customer is repeated for each row to keep both columns equally long: customer 7
            // with rules 3 and 5 adds 7, 7 and 3, 5. A dropped basket adds nothing.
            if (o == BasketOutcome::scored) {
                rows.customer.insert(rows.customer.end(), w.rows.size(), customer);
                rows.rule_id.insert(rows.rule_id.end(), w.rows.begin(), w.rows.end());
            }
            return o;
        });
}

// Both columns are appended part by part in the same order, so row i of `customer` still belongs
// to row i of `rule_id`.
TableScore LoadedRules::score_many(const TransactionsView &tx, int threads, const StopFlag *stop) const
{
    return joined(score_parts(tx, threads, stop), [](TableScore &out, TableScore &part) {
        out.customer.insert(out.customer.end(), part.customer.begin(), part.customer.end());
        out.rule_id.insert(out.rule_id.end(), part.rule_id.begin(), part.rule_id.end());
    });
}

}  // namespace zyn
