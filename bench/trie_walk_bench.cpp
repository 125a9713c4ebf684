/*
** find_contained_itemsets: the walk of every key size's hash trie for one basket, as
** score_association_basket makes it, without writing rows. The standard 18,673 and
** 72,214 rules on the standard baskets, with and without NO_RHS (NO_RHS keys are the
** left sides). Items per second are baskets per second.
*/
#include "micro_support.h"

namespace {

struct Walk {
    std::unique_ptr<micro::RuleSet> run;
    micro::Baskets baskets;
    std::string error;
};

Walk *walk_of(const char *rules_file, bool no_rhs)
{
    static std::map<std::string, std::unique_ptr<Walk>> made;
    auto &w = made[std::string(rules_file) + (no_rhs ? "+" : "")];
    if (w) return w.get();
    w = std::make_unique<Walk>();
    std::string rules = micro::standard_file(rules_file), data = micro::standard_file("t10i4d100k.csv");
    if (rules.empty() || data.empty()) {
        w->error = "standard workloads not found";
        return w.get();
    }
    w->run = micro::load_rule_set(rules, no_rhs, &w->error);
    if (w->run) w->baskets = micro::read_baskets_of(data, w->run->rs.dict, 100000);
    return w.get();
}

void BM_find_contained_itemsets(benchmark::State &state, const char *rules_file, bool no_rhs)
{
    Walk *w = walk_of(rules_file, no_rhs);
    if (!w->run) {
        state.SkipWithError(w->error.c_str());
        return;
    }
    rule_set &rs = w->run->rs;
    const int32_t low = no_rhs ? rs.min_lhs : rs.min_items, high = no_rhs ? rs.max_lhs : rs.max_items;
    size_t i = 0;
    int64_t matches = 0;
    for (auto _ : state) {
        basket b = w->baskets.at(i);
        for (int32_t s = low; s <= high; ++s) {
            if (rs.itemset_tables[s] == nullptr) continue;
            find_contained_itemsets(rs.itemset_tables[s], rs.scoring, &b, s);
            matches += rs.scoring->match_count;
        }
        if (++i == w->baskets.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["keys_per_basket"] = (double)matches / (double)state.iterations();
}
BENCHMARK_CAPTURE(BM_find_contained_itemsets, t10_s05, "rules_t10_s05.csv", false);
BENCHMARK_CAPTURE(BM_find_contained_itemsets, t10_s05_no_rhs, "rules_t10_s05.csv", true);
BENCHMARK_CAPTURE(BM_find_contained_itemsets, t10_s01, "rules_t10_s01.csv", false);
BENCHMARK_CAPTURE(BM_find_contained_itemsets, t10_s01_no_rhs, "rules_t10_s01.csv", true);

}  // namespace

int main(int argc, char **argv) { return micro::run_benchmarks(argc, argv); }
