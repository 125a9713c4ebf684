// Loading and indexing a large RULES data set (layout 1, counted sides) through the
// host's CSV data set layer: rules per second for load_rules and for the index build,
// with the arena bytes used and the process's peak resident memory as counters.
//
//   build-<name>/bin/rules_load_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zyn/session/session.h"
#include "zyn/dataset/dataset.h"
#include "zyncartr/entry/proc_main.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"
#include "zyncartr/rules/rule_index.h"
#include "zyncartr/rules/rule_node.h"

// Times the loading of a generated rule file apart from the building of its index. The file is
// written once per rule count; an iteration then opens a new session, resets the options and rule
// set, prepares the work area, and loads and indexes inside one step. Clock readings around the
// two phases are summed over the iterations and averaged into counters at the end, while sizes and
// counts come from the last iteration.
extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace {

constexpr int k_vocabulary = 5000;   // distinct items
// Equals the largest rule, 4 left items plus 2 right ones, so no item lacks a column.
constexpr int k_item_vars = 6;

// A seeded layout-1 rule set: 1 to 4 left-side items, 1 or 2 on the right.
std::string make_rules_csv(int rules)
{
    std::ostringstream s;
    s << "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT";
    for (int k = 1; k <= k_item_vars; k++) s << ",ITEM" << k;
    s << "\n";
    // A fixed seed makes the file the same on each run. It must not be zero, because shifts and
    // exclusive-ors would then yield zero for ever.
    uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 1; i <= rules; i++) {
        int lhs = 1 + (int)(next() % 4), rhs = 1 + (int)(next() % 2);
        s << i << ',' << lhs << ',' << rhs << ",12,0.5,1.7,0.01";
        // Columns past the rule's items stay empty, which keeps 13 fields in a row. The product of
        // two draws favours low numbers: draws 1000 and 2500 give item500, and the largest pair,
        // 4999 twice, gives item4998, still inside the vocabulary.
        for (int k = 0; k < k_item_vars; k++) {
            s << ',';
            // Skewed item choice, as in real baskets: a few items are in many rules.
            if (k < lhs + rhs) s << "item" << (int)((next() % k_vocabulary) * (next() % k_vocabulary) / k_vocabulary);
        }
        s << "\n";
    }
    return s.str();
}

// A high-water mark of the whole process, in kilobytes on Linux. It does not fall between
// benchmarks, so a later one also reflects the peak of those before it.
long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Folder {
    std::filesystem::path dir;
    explicit Folder(int rules)
    {
        dir = std::filesystem::temp_directory_path() / ("zyn-rules-bench-" + std::to_string(rules));
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a session opens it.
        std::ofstream(dir / "rules.csv", std::ios::binary) << make_rules_csv(rules);
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_LoadAndIndexRules(benchmark::State &state)
{
    int rules = (int)state.range(0);
    Folder folder(rules);
    double load_s = 0, index_s = 0;
    int64_t arena_used = 0, items = 0, itemsets = 0, loaded = 0;
    for (auto _ : state) {
        zyn::Session s;
        std::ostringstream log;
        s.set_log(&log);
        s.assign_library("WORK", folder.dir.string());
        s.use_module(&mcn_main);
        static proc_options opt;
        static rule_set rs;
        int code = s.run_in_step([&] {
            // Both objects are static and still hold the previous iteration's values, so they are
            // reset before anything uses them.
            opt = proc_options{};
            rs = rule_set{};
            opt.leaf_capacity = DEFAULT_LEAF_CAPACITY;
            opt.fanout = DEFAULT_FANOUT;
            begin_run(&rs);
            work_setup(&opt, &rs);
            std::string error;
            zyn::DatasetName name;
            name.member = "rules";
            host_ds *ds = zyn::open_input(name, {}, &error);
            if (ds == nullptr) return;
            auto t0 = std::chrono::steady_clock::now();
            load_rules(ds, 0, 0, &rs);
            // Splits the phases: what follows up to t2, the itemset tables included, counts as
            // index time. Session start and opening the data set are in neither, though the
            // benchmark's own time column contains them.
            auto t1 = std::chrono::steady_clock::now();
            create_itemset_tables(&opt, &rs);
            build_rule_index(&opt, &rs);
            auto t2 = std::chrono::steady_clock::now();
            load_s += std::chrono::duration<double>(t1 - t0).count();
            index_s += std::chrono::duration<double>(t2 - t1).count();
            // Total size less the room left between cur and end: 1000 bytes with 200 left gives
            // 800.
            arena_used = rs.arena->total - (rs.arena->end - rs.arena->cur);
            items = rs.dict->item_count;
            itemsets = rs.itemset_count;
            loaded = rs.rule_count;
        });
        // A step that ran through returns -1 here; the rule count also has to match, so a partial
        // load is not reported as a result.
        if (code != -1 || loaded != rules) {
            state.SkipWithError(("the load failed: " + log.str()).c_str());
            break;
        }
    }
    double n = (double)state.iterations();
    state.counters["load_ms"] = 1000 * load_s / n;
    state.counters["index_ms"] = 1000 * index_s / n;
    // With 300000 rules and 0.6 s summed over 3 iterations, the mean is 0.2 s, giving 1.5 million
    // rules per second and a load_ms of 200.
    state.counters["rules_per_s_load"] = rules / (load_s / n);
    state.counters["arena_MB"] = (double)arena_used / 1048576.0;
    state.counters["peak_rss_MB"] = (double)peak_rss_kb() / 1024.0;
    state.counters["items"] = (double)items;
    state.counters["itemsets"] = (double)itemsets;
}
BENCHMARK(BM_LoadAndIndexRules)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
