/*
** bench_per_rule: the per-rule scorer as a program. Prints one RESULT line of
** key=value pairs for bench_run.
**
**   bench_per_rule --data tx.csv --rules rules.csv [--no-rhs] [--time time --window 20]
*/
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "per_rule.h"

// Returns 0 after printing the RESULT line and 1 when loading, reading or scoring throws;
// CLI11_PARSE returns by itself on bad arguments or --help.
int main(int argc, char **argv)
{
    bench::PerRuleOptions o;
    // Kept apart from o.time_column, whose default is not empty, so that an empty value here means
    // --time was not given.
    std::string time_column;
    CLI::App app{"Scores baskets by testing every rule against every basket"};
    app.add_option("--data", o.data_path, "transactions CSV")->required();
    app.add_option("--rules", o.rules_path, "rules CSV (counted sides or sequences)")->required();
    app.add_option("--out", o.out_path, "OUT= rows CSV (default: rows are only counted)");
    app.add_option("--id", o.id_column, "customer ID column");
    app.add_option("--item", o.item_column, "item column");
    app.add_option("--time", time_column, "time column: the data are sequences");
    app.add_flag("--no-rhs", o.no_rhs, "match left sides only, skip rules whose right side is there");
    app.add_option("--same", o.same, "SAME");
    app.add_option("--window", o.window, "WINDOW");
    app.add_option("--sample", o.sample, "score only the first this many baskets");
    app.add_option("--max-size", o.max_size, "MAXSZ");
    app.add_option("--min-size", o.min_size, "MINSZ");
    app.add_option("--threads", o.threads, "scoring threads, each over a slice of the customers");
    CLI11_PARSE(app, argc, argv);
    if (!time_column.empty()) {
        o.sequence_data = true;
        o.time_column = time_column;
    }
    try {
        bench::PerRuleResult r = bench::run_per_rule(o);
        // bench_run looks these fields up by key, so a renamed key would read as 0 there. The hash
        // is printed in hexadecimal because it is parsed in base 16, and 17 significant digits
        // bring last_id back as exactly the same double, which matters where it is compared with
        // IDs.
        std::printf("RESULT rules=%" PRId64 " baskets=%" PRId64 " baskets_total=%" PRId64
                    " rows=%" PRId64 " hash=%016" PRIx64 " last_id=%.17g"
                    " load_rules_s=%.6f read_s=%.6f score_s=%.6f write_s=%.6f\n",
                    r.rules, r.baskets, r.baskets_total, r.rows, r.row_hash, r.last_id, r.load_rules_s,
                    r.read_data_s, r.score_s, r.write_s);
    } catch (const std::exception &e) {
        // Errors go to stderr, which leaves stdout to the RESULT line.
        std::fprintf(stderr, "bench_per_rule: %s\n", e.what());
        return 1;
    }
    return 0;
}
