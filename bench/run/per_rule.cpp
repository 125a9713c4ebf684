/*
** The per-rule scorer's loading, reading and scoring. Loading and reading are timed
** apart from scoring, which is the figure compared with zyn.
*/
#include "per_rule.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "csv_lines.h"
#include "row_hash.h"
#include "seq_contain.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// strtod needs a terminated string, which a view into a line does not promise, hence the copy.
// Blank text gives 0, and so does text that does not start with a number.
double to_number(std::string_view s)
{
    std::string tmp(trim_right(s));
    return tmp.empty() ? 0.0 : std::strtod(tmp.c_str(), nullptr);
}

// Gives each distinct trimmed text the next number from 0: the size is taken before the insertion,
// so the third new text gets 2, while a known text keeps the number it has. The numbers are dense,
// which lets the basket reader and the scorer index plain arrays with them.
int32_t intern(PerRuleRules &r, std::string_view text)
{
    auto [it, added] = r.dict.try_emplace(std::string(trim_right(text)), (int32_t)r.dict.size());
    (void)added;
    return it->second;
}

/* The item variables ITEM1.. or ISET1..: consecutive numbers from 1. */
std::vector<int> item_columns(const std::vector<std::string> &header, const char *prefix)
{
    std::vector<int> cols;
    // Stops at the first missing number: ITEM1, ITEM2 and ITEM4 give two columns.
    for (int k = 1;; ++k) {
        int c = column_of(header, std::string(prefix) + std::to_string(k));
        if (c < 0) break;
        cols.push_back(c);
    }
    return cols;
}

}  // namespace

// Tells the two layouts apart by the header: two or more ITEM columns mean association rules,
// otherwise ISET columns are tried and the rules are sequences. Throws when neither fits. Item
// numbers are handed out here, so rules must be loaded before baskets.
PerRuleRules load_per_rule_rules(const std::string &path)
{
    PerRuleRules r;
    CsvLines in(path);
    std::vector<std::string_view> f;
    if (!in.next(f)) throw std::runtime_error(path + " is empty");
    std::vector<std::string> header(f.begin(), f.end());
    std::vector<int> items = item_columns(header, "ITEM");
    if (items.size() < 2) {
        items = item_columns(header, "ISET");
        r.sequence = true;
    }
    int id = column_of(header, "RULEID");
    int c1 = column_of(header, r.sequence ? "NITEMS" : "LHS");
    int c2 = r.sequence ? -1 : column_of(header, "RHS");
    if (items.size() < 2 || id < 0 || c1 < 0 || (!r.sequence && c2 < 0))
        throw std::runtime_error(path + ": not a counted-sides or sequence rule layout");

    while (in.next(f)) {
        if (f.size() < header.size()) continue;
        r.rule_id.push_back(to_number(f[id]));
        r.rule_id_text.emplace_back(trim_right(f[id]));
        int n1 = (int)to_number(f[c1]);
        if (!r.sequence) {
            int n2 = (int)to_number(f[c2]);
            r.off.push_back((uint32_t)r.items.size());
            r.n_lhs.push_back((uint16_t)n1);
            r.n_rhs.push_back((uint16_t)n2);
            // Left and right items stand next to each other in the ITEM columns, so LHS=2 and
            // RHS=1 intern ITEM1 to ITEM3 as one run.
            for (int k = 0; k < n1 + n2 && k < (int)items.size(); ++k)
                r.items.push_back(intern(r, f[items[k]]));
            continue;
        }
        r.el_off.push_back((uint32_t)r.elements.size());
        for (int k = 0; k < n1 && k < (int)items.size(); ++k) {
            std::string_view set = trim_right(f[items[k]]);
            uint32_t first = (uint32_t)r.items.size();
            while (!set.empty()) {
                // In "A & B" the separator is found at 1: A is interned, four characters go, and B
                // is left. The last item has no separator, and substr with npos takes the rest.
                size_t sep = set.find(" & ");
                r.items.push_back(intern(r, set.substr(0, sep)));
                if (sep == std::string_view::npos) break;
                set.remove_prefix(sep + 3);
            }
            r.elements.push_back({first, (uint32_t)r.items.size() - first});
        }
    }
    // One closing offset, so that el_off[r + 1] exists for the last rule as well.
    if (r.sequence) r.el_off.push_back((uint32_t)r.elements.size());
    return r;
}

// Groups rows into baskets in one pass, so a customer's rows must be adjacent: an ID that comes
// back after another one opens a second basket. Items that no rule uses are not stored but do
// count toward the size limits.
PerRuleBaskets read_per_rule_baskets(const PerRuleOptions &o, const PerRuleRules &rules,
                                     int64_t *baskets_total)
{
    PerRuleBaskets b;
    CsvLines in(o.data_path);
    std::vector<std::string_view> f;
    if (!in.next(f)) throw std::runtime_error(o.data_path + " is empty");
    std::vector<std::string> header(f.begin(), f.end());
    int cid = column_of(header, o.id_column), cit = column_of(header, o.item_column);
    int ctm = o.sequence_data ? column_of(header, o.time_column) : -1;
    if (cid < 0 || cit < 0 || (o.sequence_data && ctm < 0))
        throw std::runtime_error(o.data_path + ": ID, item or time column missing");

    std::vector<uint8_t> in_basket(rules.dict.size(), 0);
    std::string cur;
    bool open = false;
    int64_t n = 0, total = 0;
    size_t first = 0;
    auto close = [&]() {
        // n counts observations, with repeats and items unknown to the rules, not the entries
        // stored.
        bool valid = n <= o.max_size && n >= o.min_size;
        for (size_t i = first; i < b.items.size(); ++i) in_basket[b.items[i]] = 0;
        // Counted before the sample test, so the total covers valid baskets beyond the sample too.
        if (valid) ++total;
        if (!valid || (o.sample > 0 && (int64_t)b.id_text.size() >= o.sample)) {
            b.items.resize(first);
            // times runs parallel to items for sequence data alone; otherwise it is empty and
            // resize would fill it with zeros.
            if (o.sequence_data) b.times.resize(first);
            return;
        }
        b.id_text.push_back(cur);
        b.off.push_back(first);
    };
    while (in.next(f)) {
        if (f.size() < header.size()) continue;
        ++b.observations;
        std::string_view id = f[cid];
        // open makes the first row start a basket even if its ID is blank and so equals the
        // initial cur.
        if (!open || id != cur) {
            // Must come before cur, n and first are overwritten, since close() reads all three.
            if (open) close();
            cur.assign(id);
            open = true;
            n = 0;
            first = b.items.size();
        }
        ++n;
        // Past the limit the basket is already bound to be dropped, so its further rows are
        // counted without being stored.
        if (n > o.max_size) continue;
        auto it = rules.dict.find(std::string(trim_right(f[cit])));
        if (it == rules.dict.end()) continue;
        if (o.sequence_data) {
            b.items.push_back(it->second);
            b.times.push_back(to_number(f[ctm]));
        } else if (!in_basket[it->second]) {
            in_basket[it->second] = 1;
            b.items.push_back(it->second);
        }
    }
    if (open) close();
    // Ends the last basket; with none kept, off is just {0}.
    b.off.push_back(b.items.size());
    if (baskets_total) *baskets_total = total;
    return b;
}

PerRuleResult run_per_rule(const PerRuleOptions &o)
{
    PerRuleResult res;
    auto t0 = Clock::now();
    PerRuleRules rules = load_per_rule_rules(o.rules_path);
    res.load_rules_s = seconds_since(t0);
    res.rules = (int64_t)rules.rule_id.size();
    if (rules.sequence && !o.sequence_data)
        throw std::runtime_error("sequence rules need sequence data (--time)");

    t0 = Clock::now();
    PerRuleBaskets b = read_per_rule_baskets(o, rules, &res.baskets_total);
    res.read_data_s = seconds_since(t0);
    const size_t nb = b.id_text.size();
    res.baskets = (int64_t)nb;

    std::vector<std::pair<uint32_t, uint32_t>> rows;   /* (basket, rule) */
    const size_t nr = rules.rule_id.size();
    /* The baskets in `threads` slices of consecutive customers, each scored by a thread
       of its own (marks and occurrence lists of its own), the rows put together in
       basket order: the obvious parallel form of this approach. */
    auto score_range = [&](size_t b0, size_t b1, std::vector<std::pair<uint32_t, uint32_t>> &rows) {
        if (!rules.sequence) {
            std::vector<uint8_t> mark(rules.dict.size() + 1, 0);
            const int32_t *ri = rules.items.data();
            for (size_t bi = b0; bi < b1; ++bi) {
                const int32_t *bit = b.items.data() + b.off[bi];
                const size_t n = b.off[bi + 1] - b.off[bi];
                for (size_t i = 0; i < n; ++i) mark[bit[i]] = 1;
                for (size_t r = 0; r < nr; ++r) {
                    const int32_t *p = ri + rules.off[r];
                    const int nl = rules.n_lhs[r], nt = nl + rules.n_rhs[r];
                    // A row needs the full left side and at least one right item missing. With nl
                    // = 2 and nt = 3, marks on the first two items alone stop k at 2 and the rule
                    // is written.
                    if (o.no_rhs) {
                        int k = 0;
                        while (k < nl && mark[p[k]]) ++k;
                        if (k < nl) continue;
                        while (k < nt && mark[p[k]]) ++k;
                        if (k == nt) continue;          /* right side already there (or none) */
                    } else {
                        int k = 0;
                        while (k < nt && mark[p[k]]) ++k;
                        if (k < nt) continue;
                    }
                    rows.push_back({(uint32_t)bi, (uint32_t)r});
                }
                for (size_t i = 0; i < n; ++i) mark[bit[i]] = 0;
            }
        } else {
            SeqHistory h;
            h.head.assign(rules.dict.size() + 1, -1);
            h.same = o.same;
            h.window = o.window;
            std::vector<SeqElement> el;
            for (size_t bi = b0; bi < b1; ++bi) {
                const int32_t *bit = b.items.data() + b.off[bi];
                const int32_t n = (int32_t)(b.off[bi + 1] - b.off[bi]);
                // fill() needs every head at -1, so the clear() after the rule loop must run for
                // each basket; the continues in between leave just the current rule.
                h.fill(bit, b.times.data() + b.off[bi], n);
                for (size_t r = 0; r < nr; ++r) {
                    const uint32_t e0 = rules.el_off[r], e1 = rules.el_off[r + 1];
                    int32_t ne = (int32_t)(e1 - e0);
                    el.resize((size_t)ne);
                    for (int32_t i = 0; i < ne; ++i) {
                        el[i].items = rules.items.data() + rules.elements[e0 + i].first;
                        el[i].count = (int32_t)rules.elements[e0 + i].second;
                    }
                    if (!o.no_rhs) {
                        if (sequence_holds(ne, el.data(), h)) rows.push_back({(uint32_t)bi, (uint32_t)r});
                        continue;
                    }
                    /* Under NO_RHS the left side is every element but the last; the rule is
                       written unless the customer has the whole sequence: the right side
                       within WINDOW after the left side's first placement, or anywhere the
                       whole sequence holds (a later placement of the left side). */
                    if (ne < 2 || !sequence_holds(ne - 1, el.data(), h)) continue;
                    const SeqElement last = el[ne - 2];
                    SeqElement rhs = el[ne - 1];
                    // With SAME 0, WINDOW 3, a left item at 5 and 7 and the right one at 9, the
                    // first placement gives 9 - 5 = 4, too wide. The full test below then moves
                    // the left side to 7, finds the sequence, and no row is written.
                    if (right_side_after(rhs, h, sum_floor(last.end, o.same)) &&
                        !span_above(rhs.end, last.start, o.window))
                        continue;
                    if (sequence_holds(ne, el.data(), h)) continue;
                    rows.push_back({(uint32_t)bi, (uint32_t)r});
                }
                h.clear(bit, n);
            }
        }
    };
    t0 = Clock::now();
    const size_t nt = (size_t)std::max<int32_t>(1, o.threads);
    if (nt == 1) {
        score_range(0, nb, rows);
    } else {
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> parts(nt);
        std::vector<std::thread> pool;
        // Integer slices meet without gap or overlap: 10 baskets on 4 threads give 0-2, 2-5, 5-7
        // and 7-10, upper ends excluded. Joining the parts in this order gives the same rows in
        // the same order as one thread would.
        for (size_t t = 0; t < nt; ++t)
            pool.emplace_back([&, t] { score_range(nb * t / nt, nb * (t + 1) / nt, parts[t]); });
        for (std::thread &th : pool) th.join();
        for (auto &p : parts) rows.insert(rows.end(), p.begin(), p.end());
    }
    res.score_s = seconds_since(t0);

    t0 = Clock::now();
    std::vector<double> id_num(nb);
    // Converted once per basket, as a basket can have many rows.
    for (size_t i = 0; i < nb; ++i) id_num[i] = to_number(b.id_text[i]);
    if (nb > 0) res.last_id = id_num[nb - 1];
    for (auto [bi, r] : rows) res.row_hash += row_hash(id_num[bi], rules.rule_id[r]);
    res.rows = (int64_t)rows.size();
    if (!o.out_path.empty()) write_per_rule_rows(o.out_path, o.id_column, b, rules, rows);
    res.write_s = seconds_since(t0);
    return res;
}

void write_per_rule_rows(const std::string &path, const std::string &id_column, const PerRuleBaskets &b,
                         const PerRuleRules &rules, const std::vector<std::pair<uint32_t, uint32_t>> &rows)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot open " + path);
    std::string buf = id_column + ",RULEID\n";
    for (auto [bi, r] : rows) {
        buf += b.id_text[bi];
        buf += ',';
        buf += rules.rule_id_text[r];
        buf += '\n';
        // Flushes about every 1 MiB, so the buffer stays small however many rows there are; the
        // write after the loop sends the rest, or the header alone when there are no rows.
        if (buf.size() > (1u << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), out);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), out);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
