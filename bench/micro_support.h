/*
** Shared set-up of the micro-benchmarks that call module routines directly: every
** benchmark runs inside one host step (task environment, pools, host context) of a
** session using the module linked into the program, and can load a RULES data set and
** baskets with the module's own routines (work_setup, load_rules, the rule index,
** setup_scoring, dict_lookup). Standard workloads are read from ZYN_BENCH_DATA (default
** unset: none); when they are missing, generated ones are used.
*/
#ifndef BENCH_MICRO_SUPPORT_H
#define BENCH_MICRO_SUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/csv_lines.h"
#include "zyn/session/session.h"
#include "zyn/dataset/dataset.h"
#include "zyncartr/entry/proc_main.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"
#include "zyncartr/rules/item_dict.h"
#include "zyncartr/rules/rule_index.h"
#include "zyncartr/rules/rule_node.h"
#include "zyncartr/scoring/basket.h"
#include "zyncartr/scoring/score_work.h"

struct image_info;
extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace micro {

inline std::string standard_file(const std::string &name)
{
    const char *dir = std::getenv("ZYN_BENCH_DATA");
    if (dir == nullptr || *dir == '\0') return std::string();
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? p.string() : std::string();
}

/* A counted text (16-bit length, then the bytes) in its own buffer. */
struct Key {
    std::vector<char> buf;
    explicit Key(std::string_view s) : buf(COUNTED_TEXT_HEAD + s.size() + 8, ' ')
    {
        counted_text *k = get();
        k->len = (uint16_t)s.size();
        std::copy(s.begin(), s.end(), k->text);
    }
    counted_text *get() { return reinterpret_cast<counted_text *>(buf.data()); }
};

/* A run's records with rules loaded and indexed, as proc_main leaves them before the
   output is defined. Lives in the step's pools: valid while the benchmarks run. */
struct RuleSet {
    proc_options opt{};
    rule_set rs{};
};

inline std::unique_ptr<RuleSet> load_rule_set(const std::string &path, bool no_rhs, std::string *error)
{
    auto r = std::make_unique<RuleSet>();
    r->opt.no_rhs = no_rhs;
    r->opt.leaf_capacity = DEFAULT_LEAF_CAPACITY;
    r->opt.fanout = DEFAULT_FANOUT;
    r->opt.min_size = DEFAULT_MIN_SIZE;
    r->opt.max_size = DEFAULT_MAX_SIZE;
    r->opt.window = DEFAULT_WINDOW;
    begin_run(&r->rs);
    work_setup(&r->opt, &r->rs);
    zyn::DatasetName name;
    name.path = path;
    name.is_path = true;
    host_ds *ds = zyn::open_input(name, {}, error);
    if (ds == nullptr) return nullptr;
    if (load_rules(ds, 0, 0, &r->rs) != 0 || r->rs.rule_count == 0) {
        *error = "no rules loaded from " + path;
        return nullptr;
    }
    create_itemset_tables(&r->opt, &r->rs);
    build_rule_index(&r->opt, &r->rs);
    setup_scoring(&r->opt, &r->rs);
    return r;
}

/* Baskets of a cust,item CSV as the transaction reader hands them over: the distinct
   known items of each customer, ascending. */
struct Baskets {
    std::vector<int32_t> items;
    std::vector<size_t> off{0};
    size_t size() const { return off.size() - 1; }
    basket at(size_t i)
    {
        basket b{};
        b.item_count = (int32_t)(off[i + 1] - off[i]);
        b.item_numbers = items.data() + off[i];
        return b;
    }
};

inline Baskets read_baskets_of(const std::string &path, item_dict *dict, size_t max_baskets)
{
    Baskets b;
    bench::CsvLines in(path);
    std::vector<std::string_view> f;
    in.next(f);
    std::string cur;
    bool open = false;
    auto close = [&] {
        std::sort(b.items.begin() + (long)b.off.back(), b.items.end());
        b.items.erase(std::unique(b.items.begin() + (long)b.off.back(), b.items.end()), b.items.end());
        b.off.push_back(b.items.size());
    };
    while (in.next(f) && f.size() >= 2) {
        if (!open || f[0] != cur) {
            if (open) close();
            if (b.size() >= max_baskets) { open = false; break; }
            cur.assign(f[0]);
            open = true;
        }
        Key k(bench::trim_right(f.back()));
        if (item_entry *e = dict_lookup(dict, k.get(), 0)) b.items.push_back(e->item_no);
    }
    if (open) close();
    return b;
}

/* Runs the registered benchmarks inside one step of a session with the linked module. */
inline int run_benchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::ostringstream log;
    zyn::Session session;
    session.use_module(&mcn_main);
    session.set_log(&log);
    int code = session.run_in_step([] { benchmark::RunSpecifiedBenchmarks(); });
    benchmark::Shutdown();
    if (code != -1) {
        std::fprintf(stderr, "the step ended with code %d:\n%s", code, log.str().c_str());
        return 1;
    }
    return 0;
}

}  // namespace micro

#endif
