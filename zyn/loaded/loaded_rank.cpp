/*
** Ranked recommendations from a loaded rule set, computed in the host from the rows of
** one basket scored under NO_RHS and the rules' right sides given at load, in the order
** a step's TOP=/BY= ranks them (the tests hold the two together). A step ranks in the
** module (scoring/rank*.cpp); this file is what a loaded set's own use of that ranking
** replaces: recommend_basket would then read the ranked rows the scorer writes.
*/
#include <algorithm>
#include <cmath>

#include "loaded_impl.h"

namespace zyn {

namespace {

enum class By { confidence, lift, support };

By by_of(const std::string &by)
{
    if (by == "confidence") return By::confidence;
    if (by == "lift") return By::lift;
    if (by == "support") return By::support;
    throw std::invalid_argument("by: one of confidence, lift, support, not '" + by + "'");
}

double measure(const RuleSide &s, By by)
{
    switch (by) {
    case By::lift: return s.lift;
    case By::support: return s.support;
    default: return s.confidence;
    }
}

}  // namespace

void index_sides(LoadedRules::Impl &impl)
{
    std::vector<RuleSide> &sides = impl.options.sides;
    if (sides.empty()) return;
    /* A rule's items are adjacent, in right-side order. */
    std::stable_sort(sides.begin(), sides.end(), [](const RuleSide &a, const RuleSide &b) { return a.rule_id < b.rule_id; });
    WorkLease w(impl);
    impl.side_items.resize(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        const std::string &t = sides[i].item;
        impl.side_items[i] = impl.entries->item_number(w->work, t.data(), int32_t(std::min<size_t>(t.size(), 65535)));
        SideRange &r = impl.sides_of[sides[i].rule_id];
        if (r.count == 0) r.first = i;
        r.count += 1;
    }
}

std::vector<Recommendation> LoadedRules::recommend_basket(const BasketView &basket, std::optional<int32_t> top,
                                                          const std::string &by_name) const
{
    const Impl &impl = *impl_;
    if (impl.facts.format == 2) throw std::invalid_argument("rules: itemsets have no right side to recommend");
    if (!impl.facts.no_rhs) throw std::invalid_argument("recommend_basket needs rules loaded with no_rhs");
    if (top && *top < 1) throw std::invalid_argument("top: a number above 0 is needed");
    By by = by_of(by_name.empty() ? impl.options.by : by_name);
    if (!top) top = impl.options.top;

    struct Candidate {
        size_t side;
        double value;
    };
    std::vector<Candidate> candidates;
    {
        WorkLease w(*impl_);
        if (impl_->score(*w, basket.items, basket.times, basket.count) == BasketOutcome::dropped) return {};
        const int32_t *owned = nullptr;
        int32_t owned_count = impl.entries->basket_items(w->work, &owned);
        std::vector<int32_t> have(owned, owned + owned_count);
        std::sort(have.begin(), have.end());
        for (double id : w->rows) {
            auto it = impl.sides_of.find(id);
            if (std::isnan(id) || it == impl.sides_of.end()) continue;
            for (size_t i = it->second.first; i < it->second.first + it->second.count; ++i) {
                int32_t no = impl.side_items[i];
                /* not in the dictionary: no item of these rules */
                if (no < 0 || std::binary_search(have.begin(), have.end(), no)) continue;
                candidates.push_back({i, measure(impl.options.sides[i], by)});
            }
        }
    }
    /* Best first: highest measure (missing last), then lowest RULEID, then as found. */
    const std::vector<RuleSide> &sides = impl.options.sides;
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate &a, const Candidate &b) {
        bool an = std::isnan(a.value), bn = std::isnan(b.value);
        if (an != bn) return bn;
        if (!an && a.value != b.value) return a.value > b.value;
        return sides[a.side].rule_id < sides[b.side].rule_id;
    });
    /* Each item once, named as the dictionary names it (NORM's form, a number's own
       text); an item whose text names nothing (blank, or a missing number's ".") is
       never recommended. */
    std::vector<Recommendation> out;
    std::vector<int32_t> seen;
    for (const Candidate &c : candidates) {
        const RuleSide &s = sides[c.side];
        int32_t no = impl.side_items[c.side];
        if (std::find(seen.begin(), seen.end(), no) != seen.end()) continue;
        seen.push_back(no);
        const char *text = nullptr;
        int32_t len = impl.entries->item_text(impl.set, no, &text);
        while (len > 0 && text[len - 1] == ' ') --len;
        if (len == 0 || (impl.options.numeric_items && std::string_view(text, size_t(len)) == ".")) continue;
        out.push_back({std::string(text, size_t(len)), s.rule_id, s.confidence, s.lift, s.support});
        if (top && out.size() >= size_t(*top)) break;
    }
    return out;
}

}  // namespace zyn
