/*
** bench_inverted: the plain inverted-index scorer, the yardstick a careful programmer
** would write in an afternoon. Every key (a rule's left side under --no-rhs, the whole
** rule otherwise) is filed once, under its item held by the fewest baskets of DATA=; a
** basket's items are marked in a byte per item, and each key filed under one of them is
** tested. It reads the same CSV files as zyn and writes the same OUT= rows (per
** customer in its own order), and prints one RESULT line like bench_per_rule.
** With --threads N the baskets are scored in N slices of consecutive customers, each
** by a thread with marks and rows of its own, the rows put together in basket order;
** reading and writing stay on one thread, as an afternoon's program would have them.
**
**   bench_inverted --data tx.csv --rules rules.csv --out out.csv [--no-rhs] [--threads N]
*/
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "per_rule.h"
#include "row_hash.h"

int main(int argc, char **argv)
{
    bench::PerRuleOptions o;
    CLI::App app{"Scores baskets through a plain inverted index of the rules' keys"};
    app.add_option("--data", o.data_path, "transactions CSV")->required();
    app.add_option("--rules", o.rules_path, "rules CSV (counted sides)")->required();
    app.add_option("--out", o.out_path, "OUT= rows CSV (default: rows are only counted)");
    app.add_option("--id", o.id_column, "customer ID column");
    app.add_option("--item", o.item_column, "item column");
    app.add_flag("--no-rhs", o.no_rhs, "match left sides only, skip rules whose right side is there");
    app.add_option("--threads", o.threads, "scoring threads, each over a slice of the customers")
        ->check(CLI::Range(1, 256));
    CLI11_PARSE(app, argc, argv);
    try {
        bench::PerRuleRules rules = bench::load_per_rule_rules(o.rules_path);
        if (rules.sequence) throw std::runtime_error("association rules only");
        int64_t total = 0;
        bench::PerRuleBaskets b = bench::read_per_rule_baskets(o, rules, &total);
        const size_t items = rules.dict.size(), nb = b.id_text.size(), nr = rules.rule_id.size();

        /* Keys: distinct sorted item lists, each with its rules in RULES order. */
        std::map<std::vector<int32_t>, int32_t> key_of;
        std::vector<std::vector<int32_t>> keys, key_rules;
        for (size_t r = 0; r < nr; ++r) {
            const int32_t *p = rules.items.data() + rules.off[r];
            int n = o.no_rhs ? rules.n_lhs[r] : rules.n_lhs[r] + rules.n_rhs[r];
            std::vector<int32_t> k(p, p + n);
            std::sort(k.begin(), k.end());
            k.erase(std::unique(k.begin(), k.end()), k.end());
            auto [it, added] = key_of.try_emplace(k, (int32_t)keys.size());
            if (added) {
                keys.push_back(k);
                key_rules.emplace_back();
            }
            key_rules[it->second].push_back((int32_t)r);
        }
        /* Baskets holding each item; each key filed under its rarest item, the lists
           laid out one after another (key_at[first[x] .. first[x+1]) for item x, item
           `items` for keys without items, which every basket holds). */
        std::vector<int64_t> holders(items, 0);
        for (int32_t it : b.items) holders[it]++;
        std::vector<uint32_t> under(keys.size()), first(items + 2, 0), key_at(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            uint32_t best = (uint32_t)items;
            for (int32_t it : keys[k]) if (best == items || holders[it] < holders[best]) best = (uint32_t)it;
            under[k] = best;
            first[best + 1]++;
        }
        for (size_t x = 0; x <= items; ++x) first[x + 1] += first[x];
        std::vector<uint32_t> cursor(first.begin(), first.end() - 1);
        for (size_t k = 0; k < keys.size(); ++k) key_at[cursor[under[k]]++] = (uint32_t)k;
        /* Each key's items and rules, flat. */
        std::vector<uint32_t> item_off{0}, rule_off{0};
        std::vector<int32_t> key_items, rule_of;
        for (size_t k = 0; k < keys.size(); ++k) {
            key_items.insert(key_items.end(), keys[k].begin(), keys[k].end());
            item_off.push_back((uint32_t)key_items.size());
            rule_of.insert(rule_of.end(), key_rules[k].begin(), key_rules[k].end());
            rule_off.push_back((uint32_t)rule_of.size());
        }

        using Rows = std::vector<std::pair<uint32_t, uint32_t>>;   /* (basket, rule) */
        auto score_range = [&](size_t b0, size_t b1, Rows &rows) {
            std::vector<uint8_t> mark(items + 1, 0);
            auto scan = [&](size_t bi, uint32_t x) {
                for (uint32_t at = first[x]; at < first[x + 1]; ++at) {
                    uint32_t k = key_at[at];
                    uint32_t j = item_off[k];
                    while (j < item_off[k + 1] && mark[key_items[j]]) ++j;
                    if (j < item_off[k + 1]) continue;
                    for (uint32_t q = rule_off[k]; q < rule_off[k + 1]; ++q) {
                        int32_t r = rule_of[q];
                        if (o.no_rhs) {
                            const int32_t *p = rules.items.data() + rules.off[r];
                            int nl = rules.n_lhs[r], nt = nl + rules.n_rhs[r], i = nl;
                            while (i < nt && mark[p[i]]) ++i;
                            if (i == nt) continue;      /* right side already there (or none) */
                        }
                        rows.push_back({(uint32_t)bi, (uint32_t)r});
                    }
                }
            };
            for (size_t bi = b0; bi < b1; ++bi) {
                const int32_t *bit = b.items.data() + b.off[bi];
                const size_t n = b.off[bi + 1] - b.off[bi];
                for (size_t i = 0; i < n; ++i) mark[bit[i]] = 1;
                scan(bi, (uint32_t)items);
                for (size_t i = 0; i < n; ++i) scan(bi, (uint32_t)bit[i]);
                for (size_t i = 0; i < n; ++i) mark[bit[i]] = 0;
            }
        };
        Rows rows;
        const size_t nt = (size_t)o.threads;
        if (nt <= 1) {
            score_range(0, nb, rows);
        } else {
            std::vector<Rows> parts(nt);
            std::vector<std::thread> pool;
            for (size_t t = 0; t < nt; ++t)
                pool.emplace_back([&, t] { score_range(nb * t / nt, nb * (t + 1) / nt, parts[t]); });
            for (std::thread &th : pool) th.join();
            size_t total_rows = 0;
            for (const Rows &p : parts) total_rows += p.size();
            rows.reserve(total_rows);
            for (const Rows &p : parts) rows.insert(rows.end(), p.begin(), p.end());
        }

        std::vector<double> id_num(nb);
        for (size_t i = 0; i < nb; ++i) id_num[i] = std::strtod(b.id_text[i].c_str(), nullptr);
        uint64_t hash = 0;
        for (auto [bi, r] : rows) hash += bench::row_hash(id_num[bi], rules.rule_id[r]);
        if (!o.out_path.empty()) bench::write_per_rule_rows(o.out_path, o.id_column, b, rules, rows);
        std::printf("RESULT rules=%zu keys=%zu baskets=%zu rows=%zu hash=%016" PRIx64 "\n", nr, keys.size(), nb,
                    rows.size(), hash);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_inverted: %s\n", e.what());
        return 1;
    }
    return 0;
}
