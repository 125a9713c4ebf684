/*
** The per-rule scorer: the usual approach of other tools, written plainly. Every basket
** is held as item numbers (a byte per item marks the basket's items; for sequences, a
** list of occurrence times per item), and every rule is tested against it item by item.
** It reads the same CSV files as zyn and writes the same OUT= rows, in another order.
*/
#ifndef BENCH_RUN_PER_RULE_H
#define BENCH_RUN_PER_RULE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {

struct PerRuleOptions {
    std::string data_path, rules_path, out_path;   /* out_path empty: rows are counted only */
    std::string id_column = "cust", item_column = "item", time_column = "time";
    bool no_rhs = false;
    bool sequence_data = false;   /* DATA= has a time column and rows are kept in order   */
    double same = 0, window = 2147483647.0;
    int64_t sample = 0;           /* score only the first this many baskets (0: all)      */
    int32_t max_size = 1000, min_size = 1;
    int32_t threads = 1;          /* scoring threads, each over a slice of the customers  */
};

struct PerRuleRules {
    bool sequence = false;
    std::vector<double> rule_id;
    std::vector<std::string> rule_id_text;
    /* Association: items[off[r] ..] holds n_lhs[r] left then n_rhs[r] right items.
       Sequence: elements el_off[r] .. el_off[r+1]-1, each (items offset, count). */
    std::vector<uint32_t> off;
    std::vector<uint16_t> n_lhs, n_rhs;
    std::vector<uint32_t> el_off;
    std::vector<std::pair<uint32_t, uint32_t>> elements;
    std::vector<int32_t> items;
    std::unordered_map<std::string, int32_t> dict;
};

struct PerRuleBaskets {
    std::vector<std::string> id_text;    /* each basket's customer ID as written */
    std::vector<uint64_t> off;           /* entries of basket b: off[b] .. off[b+1]-1 */
    std::vector<int32_t> items;
    std::vector<double> times;
    int64_t observations = 0;
};

struct PerRuleResult {
    int64_t rules = 0, baskets = 0, baskets_total = 0, rows = 0;
    uint64_t row_hash = 0;
    double last_id = 0;           /* numeric ID of the last basket scored              */
    double load_rules_s = 0, read_data_s = 0, score_s = 0, write_s = 0;
};

PerRuleRules load_per_rule_rules(const std::string &path);
PerRuleBaskets read_per_rule_baskets(const PerRuleOptions &o, const PerRuleRules &rules,
                                     int64_t *baskets_total);
PerRuleResult run_per_rule(const PerRuleOptions &o);

/* OUT= as zyn writes it for (basket, rule) rows: a header of the ID column and RULEID,
   then one line a row, each ID and RULEID as they were written in the inputs. */
void write_per_rule_rows(const std::string &path, const std::string &id_column, const PerRuleBaskets &b,
                         const PerRuleRules &rules, const std::vector<std::pair<uint32_t, uint32_t>> &rows);

}  // namespace bench

#endif
