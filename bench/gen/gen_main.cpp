/*
** bench_gen: writes one generated DATA= file and any number of rule files cut from it.
**
**   bench_gen --kind association --customers 100000 --data out/tx.csv \
**             --rules 1000,10000 --rules-out out/r{n}.csv
**
** The default rule file name r{n}.csv keeps its member name within the 8 characters
** of a data set name level for up to 10^7 - 1 rules (rules data=r10000).
*/
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "workload.h"

// Turns the command line into two parameter sets, writes the transactions once, then cuts each
// requested rule file from the sample of customers that generate_data hands back. The data
// therefore has to come first, and all rule files of a run match the same transactions. Only the
// count and the path change from one rule file to the next. The exit code is 1 when generation
// throws.
int main(int argc, char **argv)
{
    bench::DataParams d;
    bench::RuleParams r;
    std::string kind = "association", data_path, rules_out = "r{n}.csv";
    std::vector<int64_t> rule_counts;

    CLI::App app{"Generates benchmark transactions and rules that match them"};
    // Options added after this call inherit the setting, so it stays ahead of them. The help then
    // shows the values the parameter structs start with, and an option left out keeps that value.
    app.option_defaults()->always_capture_default();
    app.add_option("--kind", kind, "association or sequence")
        ->check(CLI::IsMember({"association", "sequence"}));
    app.add_option("--seed", d.seed, "seed of the data");
    app.add_option("--customers", d.customers, "customers");
    app.add_option("--basket-len", d.basket_len, "items per basket (sequence: per transaction)");
    app.add_option("--transactions", d.transactions, "sequence: transactions per customer");
    app.add_option("--items", d.items, "distinct items");
    app.add_option("--patterns", d.patterns, "planted itemset patterns");
    app.add_option("--pattern-len", d.pattern_len, "average planted pattern size");
    app.add_option("--seq-patterns", d.seq_patterns, "planted sequence patterns");
    app.add_option("--seq-pattern-len", d.seq_pattern_len, "average elements of a sequence pattern");
    app.add_option("--zipf", d.zipf, "item popularity exponent (0: uniform)");
    app.add_option("--corruption", d.corruption, "average share of a pattern dropped");
    app.add_option("--gap", d.mean_gap, "sequence: average time between transactions");
    app.add_option("--sample", d.sample_size, "customers kept to cut rules from");
    app.add_option("--hot-items", d.hot_items, "skewed mode: items put into many baskets each");
    app.add_option("--hot-low", d.hot_low, "skewed mode: smallest share of baskets of a hot item");
    app.add_option("--hot-high", d.hot_high, "skewed mode: largest share of baskets of a hot item");
    app.add_flag("--confidence-order", r.confidence_order, "association: rules by falling confidence");
    app.add_option("--data", data_path, "DATA= CSV to write")->required();
    // "1000,10000" gives two counts and so two files; without the option the list is empty and
    // only the data is written.
    app.add_option("--rules", rule_counts, "rule counts, one rule file each")->delimiter(',');
    app.add_option("--rules-out", rules_out, "rule file path; {n} becomes the rule count");
    app.add_option("--rule-seed", r.seed, "seed of the rules");
    app.add_option("--rule-len", r.mean_len, "average rule length (items; sequence: elements)");
    app.add_option("--min-rule-len", r.min_len, "shortest rule (at least 2)");
    app.add_option("--max-rule-len", r.max_len, "longest rule");
    app.add_option("--pattern-share", r.pattern_share, "share of rules cut from one pattern");
    app.add_option("--window", r.window, "sequence: largest time between rule elements (0: any)");
    // The macro returns from main on a bad option and also after --help, so nothing has been
    // written in either case.
    CLI11_PARSE(app, argc, argv);

    try {
        // The member check on --kind has let through just two words, so whatever is not "sequence"
        // is "association".
        d.kind = kind == "sequence" ? bench::Kind::sequence : bench::Kind::association;
        bench::DataSummary sum;
        bench::Sample s = bench::generate_data(d, data_path, &sum);
        std::printf("%s: %lld customers, %lld rows, %lld bytes\n", data_path.c_str(),
                    (long long)sum.customers, (long long)sum.rows, (long long)sum.bytes);
        for (int64_t n : rule_counts) {
            // A fresh copy for each count, since the replacement below uses up the placeholder.
            // With n = 10000, out/r{n}.csv becomes out/r10000.csv. Only the first {n} is replaced,
            // and a path without one is the same for every count.
            std::string path = rules_out;
            auto at = path.find("{n}");
            if (at != std::string::npos) path.replace(at, 3, std::to_string(n));
            r.count = n;
            bench::generate_rules(s, r, path);
            std::printf("%s: %lld rules\n", path.c_str(), (long long)n);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
