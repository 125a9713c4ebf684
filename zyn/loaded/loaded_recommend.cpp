/*
** Ranked recommendations from a loaded rule set: the module ranks a basket as a TOP=
** step does (scoring/rank*.cpp) and hands its rows here; this file checks a call's TOP=
** and BY=, and names the items as the step's rows name them.
*/
#include <cmath>

#include "../dataset/value_text.h"
#include "loaded_impl.h"

namespace zyn {

namespace {

// The match is exact and case-sensitive, and an empty name is refused too, so ranking_of puts in
// the load's own BY= before calling this.
int32_t by_of(const std::string &by)
{
    if (by == "confidence") return LOADED_BY_CONF;
    if (by == "lift") return LOADED_BY_LIFT;
    if (by == "support") return LOADED_BY_SUPPORT;
    throw std::invalid_argument("by: one of confidence, lift, support, not '" + by + "'");
}

/* A measure or TARGET as a row carries it: the host's missing value is NaN here. */
double value_of(double v) { return std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v; }

// Settled once per call and copied into the basket callback, so each thread ranks by the same
// measure and limit.
struct Ranking {
    int32_t by;
    int32_t top;      /* 0: every candidate */
};

Ranking ranking_of(const LoadedRules::Impl &impl, std::optional<int32_t> top, const std::string &by)
{
    if (impl.facts.format == 2) throw std::invalid_argument("rules: itemsets have no right side to recommend");
    if (!impl.options.rank) throw std::invalid_argument("recommendations need rules loaded with rank");
    // An explicit 0 is refused because 0 means no limit in Ranking; a caller asks for that by
    // leaving `top` empty.
    if (top && *top < 1) throw std::invalid_argument("top: a number above 0 is needed");
    if (!top) top = impl.options.top;
    // With no `top` in the call, a load default of 5 gives 5, and no default either gives 0, every
    // candidate.
    return Ranking{by_of(by.empty() ? impl.options.by : by), top.value_or(0)};
}

// A missing number gets an empty name. The digits in `buf` are taken by the returned length, not
// by a terminator.
std::string number_name(double v)
{
    if (std::isnan(v)) return std::string();
    char buf[SHORTEST_NUMBER_MAX];
    return std::string(buf, number_to_chars(v, buf));
}

}  // namespace

// Trailing blanks are cut, so a text of "AB  " with length 4 comes back as "AB"; an all-blank one
// comes back empty.
std::string LoadedRules::item_name(int32_t item) const
{
    const char *text = nullptr;
    int32_t len = impl_->entries->item_text(impl_->set, item, &text);
    while (len > 0 && text[len - 1] == ' ') --len;
    // `text` may still be null here, and a std::string cannot be built from a null pointer, even
    // with length 0.
    return std::string(text != nullptr ? text : "", size_t(len));
}

std::vector<Recommendation> LoadedRules::recommend_basket(const BasketView &basket, std::optional<int32_t> top,
                                                          const std::string &by) const
{
    Ranking k = ranking_of(*impl_, top, by);
    // The lease must outlive the loop below, which reads the ranked rows inside the borrowed
    // workspace.
    WorkLease w(*impl_);
    std::vector<Recommendation> out;
    if (impl_->rank(*w, basket.items, basket.times, basket.count, k.by, k.top) == BasketOutcome::dropped) return out;
    bool numeric = impl_->options.numeric_items;
    out.reserve(w->ranked.size());
    for (const loaded_ranked &r : w->ranked) {
        Recommendation rec{numeric ? number_name(value_of(r.value)) : item_name(r.item), r.rule_id,
                           value_of(r.conf), value_of(r.lift), value_of(r.support)};
        if (numeric) rec.value = value_of(r.value);
        out.push_back(std::move(rec));
    }
    return out;
}

// Rows carry item numbers, which item_name turns into text. With 4 threads, 10000 rows make 10000
// / 2048 = 4 shares, so at most four parts come back, in input order.
std::vector<TableRecommend> LoadedRules::recommend_parts(const TransactionsView &tx, std::optional<int32_t> top,
                                                         const std::string &by, int threads,
                                                         const StopFlag *stop) const
{
    Ranking k = ranking_of(*impl_, top, by);
    bool numeric = impl_->options.numeric_items;
    // The callback runs on several threads at once; it writes only to its thread's workspace and
    // its share's rows, so it takes no lock.
    return over_shares<TableRecommend>(
        *impl_, tx, threads, stop,
        [this, k, numeric](LoadedWork &w, const std::string_view *items, const double *times, size_t count,
                           int64_t customer, TableRecommend &rows) {
            BasketOutcome o = impl_->rank(w, items, times, count, k.by, k.top);
            for (const loaded_ranked &r : w.ranked) {
                // The customer is repeated for each recommendation, keeping the columns parallel:
                // three items for customer 7 give 7, 7, 7.
                rows.customer.push_back(customer);
                rows.item.push_back(r.item);
                rows.rule_id.push_back(r.rule_id);
                rows.confidence.push_back(value_of(r.conf));
                rows.lift.push_back(value_of(r.lift));
                rows.support.push_back(value_of(r.support));
                // This column is either as long as the others or, for text items, empty.
                if (numeric) rows.value.push_back(value_of(r.value));
            }
            return o;
        });
}

TableRecommend LoadedRules::recommend_many(const TransactionsView &tx, std::optional<int32_t> top,
                                           const std::string &by, int threads, const StopFlag *stop) const
{
    // A single part is moved out whole without calling this. Otherwise each column must be
    // appended here, or it would fall out of step with the rest.
    return joined(recommend_parts(tx, top, by, threads, stop), [](TableRecommend &out, TableRecommend &part) {
        auto add = [](auto &to, const auto &from) { to.insert(to.end(), from.begin(), from.end()); };
        add(out.customer, part.customer);
        add(out.item, part.item);
        add(out.rule_id, part.rule_id);
        add(out.confidence, part.confidence);
        add(out.lift, part.lift);
        add(out.support, part.support);
        add(out.value, part.value);
    });
}

}  // namespace zyn
