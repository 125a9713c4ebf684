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

}  // namespace brute

#endif
