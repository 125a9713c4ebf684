/*
** dict_lookup: finding item texts in the item dictionary without inserting, as the
** transaction reader does once per observation. Dictionaries of 10^3 to 10^5 items
** "i<n>" with hits in random order and misses (absent numbers, whose descent ends
** anywhere in the tree); and the dictionary of the standard
** 72,214 rules looked up with the standard baskets' own items, in data set order.
** Every case runs twice: through the hash index (what the reader gets) and, with the
** index set aside, through the tree alone, so the two stand side by side in one run.
*/
#include "micro_support.h"

#include "gen/rng.h"

namespace {

struct Dict {
    micro::RuleSet run;
    std::vector<micro::Key> hits, misses;
};

Dict *dict_of(int64_t n)
{
    static std::map<int64_t, std::unique_ptr<Dict>> made;
    auto &d = made[n];
    if (d) return d.get();
    d = std::make_unique<Dict>();
    begin_run(&d->run.rs);
    work_setup(&d->run.opt, &d->run.rs);
    bench::Rng rng(7);
    std::vector<int64_t> order(n);
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    for (int64_t i = n - 1; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
    for (int64_t i : order) {
        micro::Key k("i" + std::to_string(i));
        dict_lookup(d->run.rs.dict, k.get(), 1);
    }
    for (int i = 0; i < 4096; ++i) {
        d->hits.emplace_back("i" + std::to_string(rng.below(n)));
        d->misses.emplace_back("i" + std::to_string(n + (int64_t)rng.below(n)));   /* absent, spread among the keys */
    }
    return d.get();
}

enum Path { INDEX, TREE };

void lookups(benchmark::State &state, std::vector<micro::Key> &keys, item_dict *dict, Path path)
{
    /* With the index marked refused, dict_lookup searches the tree. */
    dict_hash *saved = dict->hash;
    if (path == TREE) dict->hash = DICT_HASH_REFUSED;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        item_entry *e = dict_lookup(dict, keys[i].get(), 0);
        found += e != nullptr;
        benchmark::DoNotOptimize(e);
        if (++i == keys.size()) i = 0;
    }
    if (path == TREE) dict->hash = saved;
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_rate"] = (double)found / (double)state.iterations();
}

void BM_dict_lookup_hit(benchmark::State &state)
{
    Dict *d = dict_of(state.range(0));
    lookups(state, d->hits, d->run.rs.dict, INDEX);
}
BENCHMARK(BM_dict_lookup_hit)->RangeMultiplier(10)->Range(1000, 100000);

void BM_dict_lookup_hit_tree(benchmark::State &state)
{
    Dict *d = dict_of(state.range(0));
    lookups(state, d->hits, d->run.rs.dict, TREE);
}
BENCHMARK(BM_dict_lookup_hit_tree)->RangeMultiplier(10)->Range(1000, 100000);

void BM_dict_lookup_miss(benchmark::State &state)
{
    Dict *d = dict_of(state.range(0));
    lookups(state, d->misses, d->run.rs.dict, INDEX);
}
BENCHMARK(BM_dict_lookup_miss)->RangeMultiplier(10)->Range(1000, 100000);

void BM_dict_lookup_miss_tree(benchmark::State &state)
{
    Dict *d = dict_of(state.range(0));
    lookups(state, d->misses, d->run.rs.dict, TREE);
}
BENCHMARK(BM_dict_lookup_miss_tree)->RangeMultiplier(10)->Range(1000, 100000);

/* The standard rules' dictionary and the standard baskets' items in data order. */
void standard(benchmark::State &state, Path path)
{
    static std::unique_ptr<micro::RuleSet> run;
    static std::vector<micro::Key> keys;
    static std::string error;
    if (!run && error.empty()) {
        std::string rules = micro::standard_file("rules_t10_s01.csv");
        std::string data = micro::standard_file("t10i4d100k.csv");
        if (rules.empty() || data.empty()) error = "standard workloads not found";
        else run = micro::load_rule_set(rules, false, &error);
        if (run) {
            bench::CsvLines in(data);
            std::vector<std::string_view> f;
            in.next(f);
            while (keys.size() < 100000 && in.next(f) && f.size() >= 2) keys.emplace_back(bench::trim_right(f[1]));
        }
    }
    if (!run) {
        state.SkipWithError(error.c_str());
        return;
    }
    lookups(state, keys, run->rs.dict, path);
}
void BM_dict_lookup_standard(benchmark::State &state) { standard(state, INDEX); }
BENCHMARK(BM_dict_lookup_standard);
void BM_dict_lookup_standard_tree(benchmark::State &state) { standard(state, TREE); }
BENCHMARK(BM_dict_lookup_standard_tree);

}  // namespace

int main(int argc, char **argv) { return micro::run_benchmarks(argc, argv); }
