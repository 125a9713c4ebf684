/*
** bench_run: one command that measures, case by case and side by side in the same run,
**   (a) zyn running CARTREC on the case's files,
**   (b) the per-rule scorer (bench_per_rule) on the same files; its scoring time alone,
**       on a stated sample of the customers when the whole would take too long, scaled,
**   (c) the I/O floor (bench_io_floor): the same DATA= read and as many OUT= rows as (a)
**       wrote, through the same data set layer, with no scoring,
** and prints wall time, peak memory and the ratios a/b and a/c, then the targets.
**
**   bench_run --quick            small grid, seconds
**   bench_run --full             10^4..10^6 customers x 10^3..10^5 rules (long)
*/
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "cases.h"
#include "child.h"
#include "threads_table.h"
#include "csv_lines.h"
#include "per_rule.h"
#include "row_hash.h"
#include "rules/rule_node.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// The settings shared by the cases. An empty standard folder means that no standard workloads were
// named.
struct Settings {
    std::string bin, work, standard;
    int repeat = 1;
    int repeat_standard = 3;       /* runs per program for the standard workloads (at least) */
    double per_rule_budget = 15;   /* seconds of per-rule scoring before sampling         */
    bool keep_out = false;
};

// What measure learns about one case. Times start at 1e30 and peaks at 0, so the first run
// replaces them through min and max. The figures are meant to be read only when ok is set; after a
// failure some still hold these starting values.
struct Result {
    Case c;
    bool ok = false;
    std::string error;
    double zyn_s = 1e30, setup_s = 1e30, floor_s = 1e30, floor_setup_s = 1e30;
    long zyn_kb = 0, setup_kb = 0, floor_kb = 0, per_rule_kb = 0;
    int64_t rows = 0;
    double pr_score_s = 0;        /* scaled to every customer                            */
    int64_t pr_sample = 0, baskets = 0;
    bool sampled = false;
    // "yes", "yes (sample)" or "NO" once the rows have been compared; empty if the case failed
    // before that.
    std::string agree;
    double nominal_bytes = 0;     /* rule nodes and dictionary entries as the module     */
                                  /* lays them out                                       */
};

// The link /proc/self/exe leads to the running program whatever the current folder is. If it
// cannot be read, the current folder is used.
std::string exe_folder()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : p.parent_path().string();
}

// A missing key gives 0, the same as a field whose value is 0.
double num(const std::map<std::string, std::string> &m, const char *k)
{
    auto it = m.find(k);
    return it == m.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

/* In-memory size of the rules and their dictionary as the module builds them. */
double nominal_size(const std::string &rules_path)
{
    // Uses the per-rule scorer's loader, so a rule file it rejects throws here and measure records
    // the case as failed before anything is run.
    PerRuleRules r = load_per_rule_rules(rules_path);
    // Rounds up to a multiple of 8: 41 becomes 48, and 48 stays.
    auto round8 = [](double n) { return std::ceil(n / 8) * 8; };
    double bytes = 0;
    for (size_t i = 0; i < r.rule_id.size(); ++i) {
        double slots;
        if (r.sequence) {
            // A sequence takes one slot per element and one per item, so elements of 2 and 1 items
            // make 5 slots, or 20 bytes after the rule_node. An association rule takes one slot
            // per item.
            slots = r.el_off[i + 1] - r.el_off[i];
            for (uint32_t e = r.el_off[i]; e < r.el_off[i + 1]; ++e) slots += r.elements[e].second;
        } else {
            slots = r.n_lhs[i] + r.n_rhs[i];
        }
        bytes += round8((double)sizeof(rule_node) + 4 * slots);
    }
    // Each distinct item text is counted once, however many rules use it.
    for (const auto &kv : r.dict) bytes += round8((double)sizeof(item_entry) + (double)kv.first.size());
    return bytes;
}

// Builds the program text for a case, with the data and output paths given apart so that the same
// case can run on its full data or on tiny_data.
std::string zyn_program(const Case &c, const std::string &data, const std::string &out)
{
    std::ostringstream p;
    p << "proc cartrec data='" << data << "' out='" << out << "'" << (c.no_rhs ? " no_rhs" : "") << ";\n"
      << "  id " << c.id << ";\n  target " << c.item << ";\n";
    if (!c.time.empty()) {
        p << "  sequence " << c.time << " same=0";
        // WINDOW is written only when the case sets one. measure passes --window to the per-rule
        // scorer under the same condition, and SAME is 0 on both sides, so the two programs score
        // under the same limits.
        if (c.window > 0) p << " window=" << c.window;
        p << ";\n";
    }
    p << "  rules data='" << c.rules << "';\nrun;\n";
    return p.str();
}

/* Runs zyn on a program; returns the run, throws with the log's tail on failure. */
ChildRun run_zyn(const Settings &s, const std::string &program, const std::string &tag)
{
    std::string prog = (fs::path(s.work) / (tag + ".zyn")).string();
    // The unnamed stream is closed at the end of this statement, so the program file is complete
    // before zyn starts.
    std::ofstream(prog) << program;
    /* The main tables compare one worker with one thread; the threads table the rest. */
    ChildRun r = run_child({s.bin + "/zyn", "--set", "THREADS=1", prog}, (fs::path(s.work) / (tag + ".log")).string());
    if (r.exit_code != 0)
        throw std::runtime_error("zyn ended with status " + std::to_string(r.exit_code) + ":\n" +
                                 tail_lines(read_text(r.err_path), 6));
    return r;
}

/* Rows of a zyn OUT= file and their fingerprint; only IDs up to last_id when limit. */
std::pair<int64_t, uint64_t> out_rows(const std::string &path, bool limit, double last_id)
{
    CsvLines in(path);
    std::vector<std::string_view> f;
    int64_t rows = 0;
    uint64_t h = 0;
    // The first line is the header; an output with no line at all counts as no rows.
    if (!in.next(f)) return {0, 0};
    while (in.next(f)) {
        if (f.size() < 2) continue;
        // Rows are counted before the limit is applied, because the I/O floor must write as many
        // rows as the whole run did. Only the fingerprint is cut to the sample.
        ++rows;
        double id = std::strtod(std::string(f.front()).c_str(), nullptr);
        // The per-rule sample is the first baskets in the data, so cutting at its last ID picks
        // the same customers only where the IDs rise through the file.
        if (limit && id > last_id) continue;
        // The ID is taken from the first field and the rule from the last, so any columns between
        // them do not matter.
        h += row_hash(id, std::strtod(std::string(f.back()).c_str(), nullptr));
    }
    return {rows, h};
}

// Runs the three programs on one case and keeps the shortest time and the highest memory peak of
// each. An exception ends just this case: it comes back with ok unset and the error text, and the
// caller goes on with the next one.
Result measure(const Settings &s, const Case &c, int index)
{
    Result r;
    r.c = c;
    std::string tag = "case" + std::to_string(index);
    std::string out = (fs::path(s.work) / (tag + "_out.csv")).string();
    try {
        r.nominal_bytes = nominal_size(c.rules);

        /* (b) first: it tells the customers and the rows expected. */
        const double per_test = c.kind == Kind::association ? 3e-9 : 15e-9;
        // The expected scoring time in seconds, from a rough cost per basket and rule. For 10^6
        // customers and 10^5 association rules it is 10^11 * 3e-9 = 300 s.
        double estimate = (double)c.customers * (double)c.rule_count * per_test;
        // With those figures and a budget of 15 s, the sample is 15 / (10^5 * 3e-9) = 50,000
        // baskets. It is never below 100, so a large rule file may go over the budget; 0 means
        // that no sample is taken.
        int64_t sample = estimate > s.per_rule_budget
                             ? std::max<int64_t>(100, (int64_t)(s.per_rule_budget / ((double)c.rule_count * per_test)))
                             : 0;
        std::vector<std::string> pr{s.bin + "/bench_per_rule", "--data", c.data, "--rules", c.rules,
                                    "--id", c.id, "--item", c.item};
        if (c.no_rhs) pr.push_back("--no-rhs");
        if (!c.time.empty()) {
            pr.insert(pr.end(), {"--time", c.time, "--same", "0"});
            if (c.window > 0) pr.insert(pr.end(), {"--window", std::to_string(c.window)});
        }
        if (sample > 0) pr.insert(pr.end(), {"--sample", std::to_string(sample)});
        const int repeat = c.group == "standard" ? std::max(s.repeat, s.repeat_standard) : s.repeat;
        // A scoring expected to take more than 5 s runs once, whatever the repeat setting says.
        int pr_repeat = estimate > 5 ? 1 : repeat;
        std::map<std::string, std::string> prf;
        for (int i = 0; i < pr_repeat; ++i) {
            ChildRun b = run_child(pr, (fs::path(s.work) / (tag + "_per_rule.log")).string());
            if (b.exit_code != 0)
                throw std::runtime_error("bench_per_rule failed: " + tail_lines(read_text(b.err_path), 3));
            auto f = result_fields(b.out);
            // The whole field set of the fastest run is kept, so the score time, counts and hash
            // used below come from one and the same run.
            if (prf.empty() || num(f, "score_s") < num(prf, "score_s")) prf = f;
            r.per_rule_kb = std::max(r.per_rule_kb, b.peak_kb);
        }
        r.baskets = (int64_t)num(prf, "baskets_total");
        r.pr_sample = (int64_t)num(prf, "baskets");
        // Judged by the baskets actually scored, not by the request: a sample of 100 on a file
        // with 80 valid baskets is a full run.
        r.sampled = r.pr_sample < r.baskets;
        // Scales in proportion to the baskets: 15 s for 50,000 out of 1,000,000 becomes 300 s.
        // With no basket scored the time is left as it is.
        r.pr_score_s = num(prf, "score_s") * (r.pr_sample > 0 ? (double)r.baskets / (double)r.pr_sample : 1.0);
        uint64_t pr_hash = std::strtoull(prf["hash"].c_str(), nullptr, 16);
        int64_t pr_rows = (int64_t)num(prf, "rows");

        // The programs take turns within each repeat, so a slow spell of the machine is less
        // likely to fall on one of them alone.
        for (int i = 0; i < repeat; ++i) {
            /* (a) the set-up alone (first customer only), then the whole run. */
            std::string tiny_out = (fs::path(s.work) / (tag + "_tiny_out.csv")).string();
            ChildRun t = run_zyn(s, zyn_program(c, c.tiny_data, tiny_out), tag + "_setup");
            r.setup_s = std::min(r.setup_s, t.wall_s);
            r.setup_kb = std::max(r.setup_kb, t.peak_kb);
            ChildRun a = run_zyn(s, zyn_program(c, c.data, out), tag);
            r.zyn_s = std::min(r.zyn_s, a.wall_s);
            r.zyn_kb = std::max(r.zyn_kb, a.peak_kb);
            // The rows are compared once, in the first pass. This must come before the floor run
            // below, which takes r.rows as the number of rows to write.
            if (i == 0) {
                auto [rows, h] = out_rows(out, r.sampled, num(prf, "last_id"));
                r.rows = rows;
                // For a sample only the hashes can be compared, since rows counts the output for
                // every customer while pr_rows covers the sample.
                bool same = h == pr_hash && (r.sampled || rows == pr_rows);
                r.agree = same ? (r.sampled ? "yes (sample)" : "yes") : "NO";
                std::remove(tiny_out.c_str());
            }
            /* (c) the floor with as many rows. */
            std::string floor_out = (fs::path(s.work) / (tag + "_floor_out.csv")).string();
            std::vector<std::string> fl{s.bin + "/bench_io_floor", "--data", c.data, "--out", floor_out,
                                        "--rows", std::to_string(r.rows), "--baskets", std::to_string(r.baskets),
                                        "--id", c.id, "--item", c.item};
            if (!c.time.empty()) fl.insert(fl.end(), {"--time", c.time});
            ChildRun f = run_child(fl, (fs::path(s.work) / (tag + "_floor.log")).string());
            if (f.exit_code != 0)
                throw std::runtime_error("bench_io_floor failed: " + tail_lines(read_text(f.err_path), 3));
            r.floor_s = std::min(r.floor_s, f.wall_s);
            r.floor_kb = std::max(r.floor_kb, f.peak_kb);
            /* The floor's own start (one customer, no rows). */
            fl[2] = c.tiny_data;
            // Positions 2 and 6 are the values of --data and --rows in the list built above, so an
            // option inserted before them would shift both.
            fl[6] = "0";
            ChildRun fs0 = run_child(fl, (fs::path(s.work) / (tag + "_floor.log")).string());
            // A failure here does not fail the case: floor_setup_s keeps its 1e30, and targets
            // then subtracts no floor work.
            if (fs0.exit_code == 0) r.floor_setup_s = std::min(r.floor_setup_s, fs0.wall_s);
            std::remove(floor_out.c_str());
        }
        if (!s.keep_out) std::remove(out.c_str());
        // Set only after each step has succeeded, so ok means that every figure the tables need is
        // there.
        r.ok = true;
    } catch (const std::exception &e) {
        r.error = e.what();
    }
    return r;
}

// Formats one double. The format must hold exactly one conversion for a double, and a result over
// 63 characters is cut short.
std::string fmt(const char *f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Takes the kilobytes of a memory peak and gives units of 1024 * 1024 bytes.
std::string mb(long kb) { return fmt("%.1f", (double)kb / 1024.0); }

// Puts a comma where a multiple of three digits is left: in 72214 that is at i = 2, giving 72,214.
// The test on i keeps 100 from starting with a comma.
std::string thousands(int64_t v)
{
    std::string s = std::to_string(v), o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i && (s.size() - i) % 3 == 0) o += ',';
        o += s[i];
    }
    return o;
}

// Prints each line at once and keeps a copy for --report. The flush makes finished rows visible
// during a long run, even when stdout goes to a file.
struct Report {
    std::ostringstream text;
    void line(const std::string &l)
    {
        std::printf("%s\n", l.c_str());
        std::fflush(stdout);
        text << l << '\n';
    }
};

// The columns here and the cells in table_row must stay in the same order and number.
void table_head(Report &rep)
{
    rep.line("| case | NO_RHS | customers | rules | rows/cust | (a) zyn s | set-up s | zyn MB | (b) per-rule score s "
             "| b sample | (c) floor s | floor MB | a/b | a/c | rows agree | zyn MB beyond base / rules+dict |");
    rep.line("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|");
}

void table_row(Report &rep, const Result &r, long base_kb)
{
    const Case &c = r.c;
    if (!r.ok) {
        // Only the first line of the error goes into the row, since a line break would end the
        // table row; run_zyn's messages carry several lines of the log.
        rep.line("| " + c.name + " | " + (c.no_rhs ? "yes" : "no") + " | failed: " +
                 r.error.substr(0, r.error.find('\n')) + " |");
        return;
    }
    // The last cell sets the memory above the base against the laid-out rules and dictionary: a
    // peak 10,240 KB above the base with 5 MB of rules gives 2.00. The row count is divided by at
    // least 1, so a case without baskets does not divide by zero.
    rep.line("| " + c.name + " | " + (c.no_rhs ? "yes" : "no") + " | " + thousands(r.baskets) + " | " +
             thousands(c.rule_count) + " | " + fmt("%.2f", (double)r.rows / std::max<int64_t>(1, r.baskets)) +
             " | " + fmt("%.3f", r.zyn_s) + " | " + fmt("%.3f", r.setup_s) + " | " + mb(r.zyn_kb) + " | " +
             fmt("%.2f", r.pr_score_s) + " | " + (r.sampled ? thousands(r.pr_sample) : "all") + " | " +
             fmt("%.3f", r.floor_s) + " | " + mb(r.floor_kb) + " | " + fmt("%.4f", r.zyn_s / r.pr_score_s) +
             " | " + fmt("%.2f", r.zyn_s / r.floor_s) + " | " + r.agree + " | " +
             fmt("%.2f", (double)(r.zyn_kb - base_kb) * 1024.0 / r.nominal_bytes) + " (" +
             fmt("%.1f", r.nominal_bytes / 1048576.0) + " MB) |");
}

const char *verdict(bool ok) { return ok ? "met" : "MISSED"; }

// Judges the finished cases against the targets. A summary with a verdict appears only if some
// case or pair qualifies, so a missing line means that the target was not tested, not that it was
// met.
void targets(Report &rep, const std::vector<Result> &all, long base_kb)
{
    rep.line("");
    rep.line("Targets");
    /* 1. The standard 72,214 rules under NO_RHS. */
    for (const Result &r : all) {
        if (!r.ok || r.c.group != "standard" || r.c.rule_count != 72214 || !r.c.no_rhs) continue;
        // Both are ratios of whole program times, except that pr_score_s is scoring alone, already
        // scaled to every customer. With 60 s of per-rule scoring, a zyn run of 1.5 s and a floor
        // of 1.2 s, speed is 40 and floor is 1.25.
        double speed = r.pr_score_s / r.zyn_s, floor = r.zyn_s / r.floor_s;
        rep.line("- t10i4d100k, 72,214 rules, NO_RHS: whole zyn run " + fmt("%.1f", speed) +
                 "x faster than per-rule scoring alone (target >= 30: " + verdict(speed >= 30) + "); " +
                 fmt("%.2f", floor) + "x the I/O floor (target <= 1.5: " + verdict(floor <= 1.5) + ")");
    }
    /* 2. Ten times the rules: time per basket beyond the set-up. */
    auto per_basket = [](const Result &r) { return std::max(1e-9, r.zyn_s - r.setup_s) / std::max<int64_t>(1, r.baskets); };
    /* Beyond the set-up and beyond what the I/O floor spends on the same rows. */
    auto beyond_floor = [](const Result &r) {
        // What the floor spends on the data itself: 0.5 s with a start of 0.1 s leaves 0.4 s. When
        // the start was not measured it is still 1e30, min picks floor_s, and nothing is
        // subtracted.
        double floor_work = r.floor_s - std::min(r.floor_s, r.floor_setup_s);
        // Differences of separate timings can fall to zero or below on short runs. The lower bound
        // keeps the value positive, so the ratios built from it stay finite.
        return std::max(1e-9, r.zyn_s - r.setup_s - floor_work) / std::max<int64_t>(1, r.baskets);
    };
    double worst = 0;
    std::string worst_at;
    for (const Result &r : all) {
        if (!r.ok || r.c.group != "grid") continue;
        // Looks for the partner of r that differs only in having ten times the rules. In a grid of
        // 10^3, 10^4 and 10^5 rules, each of the two smaller counts finds one and the largest
        // finds none.
        for (const Result &q : all) {
            if (!q.ok || q.c.group != "grid" || q.c.kind != r.c.kind || q.c.no_rhs != r.c.no_rhs ||
                q.c.customers != r.c.customers || q.c.rule_count != r.c.rule_count * 10)
                continue;
            double ratio = per_basket(q) / per_basket(r);
            // The ratio beyond the floor is shown only if that part is over 5 % of the smaller
            // case's time per basket; below that it would divide by little more than noise, and
            // "n/a" is printed.
            rep.line("  - " + r.c.name + (r.c.no_rhs ? " NO_RHS" : "") + " -> x10 rules: " +
                     fmt("%.3f", per_basket(r) * 1e6) + " -> " + fmt("%.3f", per_basket(q) * 1e6) +
                     " us/basket beyond set-up (" + fmt("%.2f", ratio) + "x; beyond set-up and I/O floor " +
                     fmt("%.3f", beyond_floor(r) * 1e6) + " -> " + fmt("%.3f", beyond_floor(q) * 1e6) + " us, " +
                     (beyond_floor(r) > 0.05 * per_basket(r) ? fmt("%.2f", beyond_floor(q) / beyond_floor(r)) + "x"
                                                             : std::string("n/a")) +
                     "; rows/cust " +
                     fmt("%.2f", (double)r.rows / r.baskets) + " -> " + fmt("%.2f", (double)q.rows / q.baskets) + ")");
            if (ratio > worst) { worst = ratio; worst_at = q.c.name + (q.c.no_rhs ? " NO_RHS" : ""); }
        }
    }
    // worst stays 0 when no pair was found, and the summary is then left out. This line has no
    // verdict: the rows grow with the rules here, so more time is expected.
    if (worst > 0)
        rep.line("- ten times the rules at a fixed chance per rule (rows grow tenfold too): worst " +
                 fmt("%.2f", worst) + "x time per basket (" + worst_at + ")");
    /* The same rules with rare ones added: about the same rows per customer. */
    double worst_fixed = 0;
    std::string worst_fixed_at;
    for (const Result &q : all) {
        if (!q.ok || q.c.group != "diluted") continue;
        for (const Result &r : all) {
            // The partner is found by the path of the rule file the diluted one was made from, not
            // by its count, so both share the same base rules.
            if (!r.ok || r.c.group != "grid" || r.c.rules != q.c.base_rules || r.c.no_rhs != q.c.no_rhs) continue;
            double factor = (double)q.c.rule_count / (double)r.c.rule_count;
            double ratio = per_basket(q) / per_basket(r);
            rep.line("  - " + r.c.name + (r.c.no_rhs ? " NO_RHS" : "") + " -> " + fmt("%.0f", factor) +
                     "x the rules (rare ones added): " + fmt("%.3f", per_basket(r) * 1e6) + " -> " +
                     fmt("%.3f", per_basket(q) * 1e6) + " us/basket beyond set-up (" + fmt("%.2f", ratio) +
                     "x; rows/cust " + fmt("%.3f", (double)r.rows / r.baskets) + " -> " +
                     fmt("%.3f", (double)q.rows / q.baskets) + ")");
            // Only steps of about ten times are judged; larger ones are printed but not held to
            // the target. The limit of 10.5 leaves room for counts that are not exactly tenfold,
            // such as 1,000 to 10,020.
            if (factor <= 10.5 && ratio > worst_fixed) {
                worst_fixed = ratio;
                worst_fixed_at = q.c.name + (q.c.no_rhs ? " NO_RHS" : "");
            }
        }
    }
    if (worst_fixed > 0)
        rep.line("- ten times the rules at a fixed match rate (rows per customer kept): worst " + fmt("%.2f", worst_fixed) +
                 "x time per basket (" + worst_fixed_at + "; target <= 2: " + verdict(worst_fixed <= 2) + ")");
    /* 3. Sequence against association scoring per customer at equal rule counts. */
    double worst_seq = 0;
    for (const Result &s : all) {
        if (!s.ok || s.c.group != "grid" || s.c.kind != Kind::sequence) continue;
        // Pairs a sequence case with the association case of equal customers, rules and NO_RHS
        // setting, so that the kind of rule is what differs.
        for (const Result &a : all) {
            if (!a.ok || a.c.group != "grid" || a.c.kind != Kind::association || a.c.no_rhs != s.c.no_rhs ||
                a.c.customers != s.c.customers || a.c.rule_count != s.c.rule_count)
                continue;
            /* Scoring alone is not judged when it is within the noise (under 10 % of
               the run). */
            auto clear = [&](const Result &r) { return beyond_floor(r) * (double)r.baskets > 0.1 * r.zyn_s; };
            double whole = per_basket(s) / per_basket(a);
            std::string line = "  - " + s.c.name + (s.c.no_rhs ? " NO_RHS" : "") +
                               ": sequence/association per customer " + fmt("%.2f", whole) +
                               "x whole run beyond set-up";
            // Both sides must be clear of the noise, because a tiny value on either one would
            // distort the ratio. For a run of 2 s that means more than 0.2 s of scoring.
            if (clear(s) && clear(a)) {
                double only = beyond_floor(s) / beyond_floor(a);
                line += ", " + fmt("%.2f", only) + "x scoring alone (beyond set-up and I/O floor)";
                // Pairs within the noise do not reach this line, so if no pair is clear, worst_seq
                // stays 0 and no verdict is printed.
                worst_seq = std::max(worst_seq, only);
            } else {
                line += "; scoring alone within the noise";
            }
            rep.line(line);
        }
    }
    if (worst_seq > 0)
        rep.line("- sequence scoring per customer: worst " + fmt("%.2f", worst_seq) +
                 "x association scoring at equal rules (target <= 3: " + verdict(worst_seq <= 3) + ")");
    /* 4. Memory: independent of the customers; bounded by the rules and dictionary. */
    std::map<std::string, std::pair<long, long>> spread;
    /* Judged where the rules take 1 MB or more; below that the excess is within the
       resident-memory noise of the host (pages, allocator arenas). */
    double worst_mem = 0;
    std::string worst_mem_at;
    for (const Result &r : all) {
        if (!r.ok) continue;
        // May be negative when a small case peaks below the measured base; it then cannot exceed
        // worst_mem, which starts at 0.
        double beyond = (double)(r.zyn_kb - base_kb) * 1024.0;
        if (r.nominal_bytes >= 1048576.0 && beyond / r.nominal_bytes > worst_mem) {
            worst_mem = beyond / r.nominal_bytes;
            worst_mem_at = r.c.name + (r.c.no_rhs ? " NO_RHS" : "");
        }
        // The memory target above takes cases of any group, while the spread over customer counts
        // is kept for the grid alone.
        if (r.c.group != "grid") continue;
        // The key leaves out the customer count, so cases that differ only in customers share one
        // entry, and its range shows whether memory grows with them.
        std::string key = std::string(r.c.kind == Kind::association ? "assoc" : "seq") + " " +
                          thousands(r.c.rule_count) + " rules" + (r.c.no_rhs ? " NO_RHS" : "");
        // The first case of a key sets both ends of the range; the two lines below then widen it.
        auto &p = spread.try_emplace(key, r.zyn_kb, r.zyn_kb).first->second;
        p.first = std::min(p.first, r.zyn_kb);
        p.second = std::max(p.second, r.zyn_kb);
    }
    for (const auto &[k, p] : spread)
        rep.line("  - " + k + ": zyn peak " + mb(p.first) + " .. " + mb(p.second) + " MB over the customer counts");
    if (worst_mem > 0)
        rep.line("- peak memory beyond the fixed base of " + mb(base_kb) + " MB: at most " + fmt("%.2f", worst_mem) +
                 "x the rules and dictionary as laid out in memory, where they take 1 MB or more (" + worst_mem_at +
                 "; target <= 3: " + verdict(worst_mem <= 3) + ")");
}

/* 5. Reading DATA= through the data set layer: the I/O floor with no rows, whole program. */
void read_rates(Report &rep, const Settings &s, const std::vector<Result> &all)
{
    // Keyed by path, so a data file used by several cases is read once per round and described by
    // the first of them. The pointers lead into all, which must stay unchanged meanwhile.
    std::map<std::string, const Case *> files;
    for (const Result &r : all)
        if (r.ok && r.c.data_bytes >= (10 << 20)) files.emplace(r.c.data, &r.c);
    for (const auto &[path, c] : files) {
        double best = 1e30;
        // At least two runs even when repeat is 1, since the first may have to fetch the file from
        // disk while a later one can find it in the page cache.
        for (int i = 0; i < std::max(s.repeat, 2); ++i) {
            std::string out = (fs::path(s.work) / "rate_out.csv").string();
            std::vector<std::string> fl{s.bin + "/bench_io_floor", "--data", path, "--out", out, "--rows", "0",
                                        "--baskets", "1", "--id", c->id, "--item", c->item};
            if (!c->time.empty()) fl.insert(fl.end(), {"--time", c->time});
            ChildRun f = run_child(fl, (fs::path(s.work) / "rate.log").string());
            // A failed run is left out; if each run fails, best stays at 1e30 and the file gets no
            // line.
            if (f.exit_code == 0) best = std::min(best, f.wall_s);
            std::remove(out.c_str());
        }
        // Here a MB is 10^6 bytes, unlike in mb(): 200 MB in 0.5 s is shown as 400 MB/s.
        if (best < 1e30)
            rep.line("- reading " + fs::path(path).filename().string() + " (" + fmt("%.0f", (double)c->data_bytes / 1e6) +
                     " MB) through the data set layer, whole program, no rows: " +
                     fmt("%.0f", (double)c->data_bytes / 1e6 / best) + " MB/s on one core");
    }
    rep.line("  (CSV reading alone: bench/csv_read_bench, owned by the data set layer; target >= 500 MB/s per core)");
}

/* A one-rule set-up on one customer: the fixed base of memory. */
long base_memory(const Settings &s, const std::vector<Case> &cases)
{
    if (cases.empty()) return 0;
    std::string rules = (fs::path(s.work) / "base_rules.csv").string();
    // A counted-sides file with the single rule i1 to i2: one left item, one right item. The
    // stream closes at the end of the statement, before zyn reads the file.
    std::ofstream(rules) << "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,0,0,0,0,i1,i2\n";
    // Any case would do for its tiny_data and column names, but an association case is preferred.
    // Failing that, the first case is turned into one below by clearing its time column, which
    // drops the sequence statement from the program.
    Case c = cases.front();
    for (const Case &k : cases)
        if (k.kind == Kind::association) { c = k; break; }
    c.rules = rules;
    c.no_rhs = false;
    c.time.clear();
    c.kind = Kind::association;
    std::string out = (fs::path(s.work) / "base_out.csv").string();
    // Starts far above any real peak, so the first run replaces it. Taking the lowest of three
    // makes the base small and the memory counted beyond it large, which judges the memory target
    // on the strict side.
    long kb = 1L << 40;
    for (int i = 0; i < 3; ++i) kb = std::min(kb, run_zyn(s, zyn_program(c, c.tiny_data, out), "base").peak_kb);
    std::remove(out.c_str());
    return kb;
}

// Describes the host for the report heading, using /proc as found on Linux. Where it cannot be
// read, the model stays "unknown CPU" and the load 0.
std::string machine()
{
    std::string model = "unknown CPU";
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string l; std::getline(cpu, l);)
        if (l.rfind("model name", 0) == 0) { model = l.substr(l.find(':') + 2); break; }
    // Skips the colon and the blank after it, which leaves the name itself.
    double load = 0;
    // The first number in this file is the load average over one minute; a high one warns that the
    // timings were shared with other work.
    std::ifstream("/proc/loadavg") >> load;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " logical CPUs online, load " +
           fmt("%.2f", load) + " at start";
}

}  // namespace

// Builds the cases, measures them in order while printing the tables, then judges the targets and
// adds the threads table. Returns 2 for a wrong choice of grid and 1 for a failure or rows that
// disagree.
int main(int argc, char **argv)
{
    // Started with this flag, the program acts as the measuring child. The test must come before
    // CLI11 sees the arguments, which in that case are not bench_run's own options.
    if (argc > 1 && std::string(argv[1]) == kMeasureFlag) return measure_child(argc, argv);
    Settings s;
    s.bin = exe_folder();
    // Set before the options are parsed, so --work can replace it. It follows the program's own
    // folder, and giving --bin does not move it.
    s.work = (fs::path(s.bin).parent_path() / "bench-work").string();   /* inside the build folder */
    if (const char *dir = std::getenv("ZYN_BENCH_DATA")) s.standard = dir;
    bool quick = false, full = false, no_standard = false, standard_only = false, generate_only = false;
    std::string report_path;
    CLI::App app{"Times zyn, the per-rule approach and the I/O floor side by side"};
    app.add_flag("--quick", quick, "small grid (seconds)");
    app.add_flag("--full", full, "the whole grid: 10^4..10^6 customers, 10^3..10^5 rules (long)");
    app.add_option("--work", s.work, "folder for generated files and outputs (default: bench-work in the build folder)");
    app.add_option("--bin", s.bin, "folder holding zyn, bench_per_rule and bench_io_floor");
    app.add_option("--standard", s.standard, "folder of the standard workloads (default: $ZYN_BENCH_DATA)");
    app.add_flag("--no-standard", no_standard, "skip the standard workloads");
    app.add_flag("--standard-only", standard_only, "only the standard workloads");
    app.add_option("--repeat", s.repeat, "runs of each program per case (best is kept)");
    app.add_option("--repeat-standard", s.repeat_standard, "runs per program for the standard workloads, at least");
    app.add_option("--per-rule-budget", s.per_rule_budget, "seconds of per-rule scoring before it is sampled");
    app.add_option("--report", report_path, "also write the tables to this file");
    app.add_flag("--keep-out", s.keep_out, "keep zyn's OUT= files");
    app.add_flag("--generate-only", generate_only, "make the generated files, measure nothing");
    std::string threads_list;
    bool threads_only = false;
    app.add_option("--threads", threads_list,
                   "thread counts of the threads table (default 1,2,4,8,16; quick: 1,4; none: skip it)");
    app.add_flag("--threads-only", threads_only, "only the threads table");
    CLI11_PARSE(app, argc, argv);
    // The two flags are equal when neither or both were given, and exactly one is required.
    if (quick == full) {
        std::fprintf(stderr, "bench_run: give --quick or --full\n");
        return 2;
    }
    if (s.standard.empty() && !no_standard) {
        std::fprintf(stderr, "bench_run: no standard workloads (give --standard DIR or set ZYN_BENCH_DATA); skipping them\n");
        no_standard = true;
    }
    // The quick values apply only where the user gave no option of his own; the count tells a
    // given value from a default one.
    if (quick && app.count("--per-rule-budget") == 0) s.per_rule_budget = 1;
    if (quick && app.count("--repeat") == 0) s.repeat = 1;
    if (quick && app.count("--repeat-standard") == 0) s.repeat_standard = 1;

    try {
        fs::create_directories(s.work);
        std::vector<Case> cases;
        if (!no_standard) cases = standard_cases(s.standard, s.work);
        if (!standard_only) {
            auto g = grid_cases(quick ? quick_grid() : full_grid(), s.work);
            cases.insert(cases.end(), g.begin(), g.end());
        }
        // The case lists have been built by now, so the generated files are made but no program
        // has been timed.
        if (generate_only) return 0;
        Report rep;
        rep.line(std::string("bench_run ") + (quick ? "--quick" : "--full") + " on " + machine());
        rep.line("(a) zyn whole run; (b) per-rule scoring alone, scaled from the sample to all customers; "
                 "(c) I/O floor writing as many rows as (a). Best of " + std::to_string(s.repeat) + " runs (standard workloads: " +
                 std::to_string(std::max(s.repeat, s.repeat_standard)) + "; per-rule runs over 5 s: 1).");
        // Measured before the first table row, since each row shows its memory relative to it.
        // With --threads-only no such row is printed and 0 will do.
        long base_kb = threads_only ? 0 : base_memory(s, cases);
        std::vector<Result> all;
        std::string group;
        for (size_t i = 0; i < cases.size() && !threads_only; ++i) {
            // A new heading and table start whenever the group changes, so the cases of one group
            // must stand together in the list.
            if (cases[i].group != group) {
                group = cases[i].group;
                rep.line("");
                rep.line(group == "standard" ? "Standard workloads"
                         : group == "grid"   ? "Generated grid"
                                             : "Fixed rows per customer: the smallest rule files with rare rules added");
                rep.line("");
                table_head(rep);
            }
            all.push_back(measure(s, cases[i], (int)i));
            // Each row is printed as soon as its case is done, so an interrupted long run still
            // shows what it had finished.
            table_row(rep, all.back(), base_kb);
        }
        if (!threads_only) {
            targets(rep, all, base_kb);
            read_rates(rep, s, all);
        }
        if (threads_list.empty()) threads_list = quick ? "1,4" : "1,2,4,8,16";
        if (threads_list != "none") {
            std::vector<int> counts;
            // For "1,4" the first pass reads 1 and moves p to 2; the second finds no comma, reads
            // 4 and sets p to the end. Text that is not a number makes stoi throw, which ends the
            // run with status 1.
            for (size_t p = 0; p < threads_list.size();) {
                size_t e = threads_list.find(',', p);
                counts.push_back(std::stoi(threads_list.substr(p, e - p)));
                p = e == std::string::npos ? threads_list.size() : e + 1;
            }
            /* The standard workloads and the grid from 10^5 customers on (quick: all). */
            std::vector<Case> chosen;
            for (const Case &c : cases)
                if (c.group == "standard" || (c.group == "grid" && (quick || c.customers >= 100000))) chosen.push_back(c);
            ThreadsEnv env;
            env.bin = s.bin;
            env.work = s.work;
            env.repeat = std::max(1, s.repeat);
            env.per_rule_budget = s.per_rule_budget;
            // Hands over the same program text as the main tables use, so the threads table
            // measures the same work.
            env.program = [](const Case &c, const std::string &data, const std::string &out) {
                return zyn_program(c, data, out);
            };
            rep.line("");
            rep.line("Threads: zyn at THREADS=N, the per-rule scoring on N threads (customers in N slices), the I/O "
                     "floor read in N parts");
            rep.line("");
            for (const std::string &l : threads_section(env, chosen, counts)) rep.line(l);
        }
        // Written before the exit status is decided, so a run with failed cases still leaves its
        // report.
        if (!report_path.empty()) std::ofstream(report_path) << rep.text.str();
        // A failed case or differing rows give status 1, which a script can test. A missed target
        // does not: it shows only as MISSED in the text.
        for (const Result &r : all)
            if (!r.ok || r.agree == "NO") return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_run: %s\n", e.what());
        return 1;
    }
    return 0;
}
