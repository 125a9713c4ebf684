/*
** The reference scorer: what CARTREC must write for a customer, computed the plain way,
** with no index, no trie and no clever search. Association rules by set containment;
** sequence rules by trying every choice of occurrences for every item of every element
** under SAME and WINDOW; ancestors by walking the child-to-parent links. Tests compare
** CARTREC's rows with these, customer by customer.
*/
#ifndef TESTS_BRUTE_BRUTE_SCORER_H
#define TESTS_BRUTE_BRUTE_SCORER_H

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brute {

/* One item occurrence of a customer: the item and its time. */
struct Event {
    std::string item;
    double time = 0;
};

struct Customer {
    std::string id;
    std::vector<Event> events;   /* observation order */
};

struct AssocRule {
    double id = 0;
    std::vector<std::string> lhs, rhs;
};

using Element = std::vector<std::string>;
struct SeqRule {
    double id = 0;
    std::vector<Element> elements;
};

struct Options {
    double same = 0;
    double window = 2147483647.0;
    bool no_rhs = false;
    bool include_all = false;
    int min_size = 1;
    int max_size = 1000;
};

/* Whether a - b > limit for the real numbers the doubles stand for, never for a rounded
   difference (near 2^53 a time plus 1 is not a double). The difference is split into
   its rounded value and the exact remainder (two-sum); rounding keeps order, so only a
   tie with the limit needs the remainder. */
inline bool difference_above(double a, double b, double limit)
{
    double d = a - b;
    if (d != limit || !std::isfinite(d)) return d > limit;
    double b_part = d - a;
    double rest = (a - (d - b_part)) + (-b - b_part);
    return rest > 0;
}

/* child -> parent */
using Hierarchy = std::map<std::string, std::string>;

/* The item and all its ancestors (a cycle ends the walk). */
inline std::vector<std::string> with_ancestors(const std::string &item, const Hierarchy &h)
{
    std::vector<std::string> out{item};
    std::set<std::string> seen{item};
    for (auto it = h.find(item); it != h.end(); it = h.find(it->second)) {
        if (!seen.insert(it->second).second) break;
        out.push_back(it->second);
    }
    return out;
}

/* Times of every item, ancestors included; an ancestor occurs whenever a descendant does. */
using Occurrences = std::map<std::string, std::vector<double>>;
inline Occurrences occurrences_of(const Customer &c, const Hierarchy &h)
{
    Occurrences occ;
    for (const Event &e : c.events) {
        if (!std::isfinite(e.time)) continue;
        for (const std::string &a : with_ancestors(e.item, h)) occ[a].push_back(e.time);
    }
    return occ;
}

/* Every (start, end) an element can take: one occurrence per item, span at most SAME. */
inline std::vector<std::pair<double, double>> placements(const Element &el, const Occurrences &occ,
                                                          double same)
{
    std::vector<std::pair<double, double>> out;
    std::vector<const std::vector<double> *> lists;
    for (const std::string &item : el) {
        auto it = occ.find(item);
        if (it == occ.end()) return out;
        lists.push_back(&it->second);
    }
    std::vector<size_t> pick(lists.size(), 0);
    for (;;) {
        double lo = 1e300, hi = -1e300;
        for (size_t i = 0; i < lists.size(); i++) {
            lo = std::min(lo, (*lists[i])[pick[i]]);
            hi = std::max(hi, (*lists[i])[pick[i]]);
        }
        if (!difference_above(hi, lo, same)) out.emplace_back(lo, hi);
        size_t i = 0;
        while (i < lists.size() && ++pick[i] == lists[i]->size()) pick[i++] = 0;
        if (i == lists.size()) break;
    }
    return out;
}

/* Exhaustive search: is there a choice of placements, element by element, in order
   (each start more than SAME after the previous end) and within WINDOW (each end at
   most WINDOW after the previous start)? Empty elements set no condition. */
inline bool contains(const std::vector<Element> &seq, const Occurrences &occ, const Options &o)
{
    std::vector<std::vector<std::pair<double, double>>> places;
    for (const Element &el : seq)
        if (!el.empty()) places.push_back(placements(el, occ, o.same));
    struct Search {
        const std::vector<std::vector<std::pair<double, double>>> &places;
        const Options &o;
        bool go(size_t j, double prev_start, double prev_end) const
        {
            if (j == places.size()) return true;
            for (auto [s, e] : places[j]) {
                if (j > 0 && (!difference_above(s, prev_end, o.same) || difference_above(e, prev_start, o.window)))
                    continue;
                if (go(j + 1, s, e)) return true;
            }
            return false;
        }
    } search{places, o};
    return search.go(0, 0, 0);
}

/* Valid baskets by the basket rules: size limits counted in observations. */
inline bool basket_valid(const Customer &c, const Options &o)
{
    int n = (int)c.events.size();
    return n >= o.min_size && n <= o.max_size;
}

/* Rule ids written for the customer (sorted); a missing RULEID is NaN. */
inline std::vector<double> score_association(const Customer &c, const std::vector<AssocRule> &rules,
                                             const Hierarchy &h, const Options &o)
{
    std::vector<double> out;
    if (!basket_valid(c, o)) return out;
    std::set<std::string> basket;
    for (const Event &e : c.events)
        for (const std::string &a : with_ancestors(e.item, h)) basket.insert(a);
    auto all_in = [&](const std::vector<std::string> &items) {
        return std::all_of(items.begin(), items.end(), [&](const std::string &i) { return basket.count(i) > 0; });
    };
    for (const AssocRule &r : rules) {
        bool write = o.no_rhs ? all_in(r.lhs) && !all_in(r.rhs) : all_in(r.lhs) && all_in(r.rhs);
        if (write) out.push_back(r.id);
    }
    if (out.empty() && o.include_all) out.push_back(NAN);
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<double> score_sequence(const Customer &c, const std::vector<SeqRule> &rules,
                                          const Hierarchy &h, const Options &o)
{
    std::vector<double> out;
    if (!basket_valid(c, o)) return out;
    Occurrences occ = occurrences_of(c, h);
    bool any_key = false;
    for (const SeqRule &r : rules) {
        if (!o.no_rhs) {
            if (contains(r.elements, occ, o)) {
                any_key = true;
                out.push_back(r.id);
            }
            continue;
        }
        std::vector<Element> left(r.elements.begin(), r.elements.end() - (r.elements.empty() ? 0 : 1));
        if (!contains(left, occ, o)) continue;
        any_key = true;
        if (!contains(r.elements, occ, o)) out.push_back(r.id);
    }
    if (!any_key && o.include_all) out.push_back(NAN);
    std::sort(out.begin(), out.end());
    return out;
}

/* ---- Ranked recommendations (CARTREC TOP= BY=) ------------------------------------- */

/* A rule's measures; NaN where missing. */
struct Measures {
    double conf = NAN, lift = NAN, support = NAN;
    double by(int which) const { return which == 0 ? conf : which == 1 ? lift : support; }
};

struct RankOptions {
    int top = 2147483647;    /* most rows per customer                               */
    int by = 0;              /* 0 CONF, 1 LIFT, 2 SUPPORT                            */
};

/* One recommended item; RANK is its place in the customer's list, from 1. The row of a
   customer without a recommendation (INCLUDE ALL_CUST) has an empty item and a NaN
   rule_id. */
struct Recommendation {
    std::string item;
    double rule_id = NAN;
    Measures m;
};

/* A candidate: the item with the rule that offers it. */
struct Offer {
    std::string item;
    double by;
    double rule_id;
    size_t rule;             /* place of the rule in RULES                            */
    size_t position;         /* place of the item in the rule's right side            */
    Measures m;
};

/* Higher BY first, a missing one last; then the lower RULEID; then RULES order; then
   the right side's order. */
inline bool offer_before(const Offer &a, const Offer &b)
{
    bool am = std::isnan(a.by), bm = std::isnan(b.by);
    if (am != bm) return bm;
    if (!am && a.by != b.by) return a.by > b.by;
    if (a.rule_id != b.rule_id) return a.rule_id < b.rule_id;
    if (a.rule != b.rule) return a.rule < b.rule;
    return a.position < b.position;
}

/* Each item once from its best offer, ranked, at most TOP; blank items are no items. */
inline std::vector<Recommendation> rank_offers(std::vector<Offer> offers, const Options &o, const RankOptions &k)
{
    std::map<std::string, Offer> best;
    for (const Offer &f : offers) {
        if (f.item.find_first_not_of(' ') == std::string::npos) continue;
        auto it = best.find(f.item);
        if (it == best.end()) best.emplace(f.item, f);
        else if (offer_before(f, it->second)) it->second = f;
    }
    std::vector<Offer> ranked;
    for (auto &[item, f] : best) ranked.push_back(f);
    std::sort(ranked.begin(), ranked.end(), offer_before);
    std::vector<Recommendation> out;
    for (size_t i = 0; i < ranked.size() && (long)i < (long)k.top; i++)
        out.push_back({ranked[i].item, ranked[i].rule_id, ranked[i].m});
    if (out.empty() && o.include_all) out.push_back({});
    return out;
}

/* What TOP= writes for the customer from association rules: the right-side items the
   customer does not own (basket and ancestors) of every rule whose left side the basket
   holds. measures[i] belongs to rules[i]. */
inline std::vector<Recommendation> recommend_association(const Customer &c, const std::vector<AssocRule> &rules,
                                                         const std::vector<Measures> &measures,
                                                         const Hierarchy &h, const Options &o,
                                                         const RankOptions &k)
{
    if (!basket_valid(c, o)) return {};
    std::set<std::string> owned;
    for (const Event &e : c.events)
        for (const std::string &a : with_ancestors(e.item, h)) owned.insert(a);
    std::vector<Offer> offers;
    for (size_t i = 0; i < rules.size(); i++) {
        const AssocRule &r = rules[i];
        if (!std::all_of(r.lhs.begin(), r.lhs.end(), [&](const std::string &x) { return owned.count(x) > 0; }))
            continue;
        for (size_t p = 0; p < r.rhs.size(); p++)
            if (!owned.count(r.rhs[p]))
                offers.push_back({r.rhs[p], measures[i].by(k.by), r.id, i, p, measures[i]});
    }
    return rank_offers(offers, o, k);
}

/* The same for sequence rules: the items of the last element of every rule whose other
   elements the customer's history contains, less what the customer has (ancestors
   included). */
inline std::vector<Recommendation> recommend_sequence(const Customer &c, const std::vector<SeqRule> &rules,
                                                      const std::vector<Measures> &measures, const Hierarchy &h,
                                                      const Options &o, const RankOptions &k)
{
    if (!basket_valid(c, o)) return {};
    Occurrences occ = occurrences_of(c, h);
    std::set<std::string> owned;
    for (const Event &e : c.events)
        for (const std::string &a : with_ancestors(e.item, h)) owned.insert(a);
    std::vector<Offer> offers;
    for (size_t i = 0; i < rules.size(); i++) {
        const SeqRule &r = rules[i];
        if (r.elements.empty()) continue;
        std::vector<Element> left(r.elements.begin(), r.elements.end() - 1);
        if (!contains(left, occ, o)) continue;
        const Element &last = r.elements.back();
        for (size_t p = 0; p < last.size(); p++)
            if (!owned.count(last[p])) offers.push_back({last[p], measures[i].by(k.by), r.id, i, p, measures[i]});
    }
    return rank_offers(offers, o, k);
}

}  // namespace brute

#endif
