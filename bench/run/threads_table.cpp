/*
** The threads table (see threads_table.h). Each program is a process of its own, run
** side by side with the others at every thread count; wall time is the best of the
** runs, memory the highest sum of the proportional set sizes of zyn and its workers
** (pages the workers share with the step's process count once).
*/
#include "threads_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "child.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

std::string fmt(const char *f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// A missing key gives 0, as does text that is not a number, so callers must guard divisions by it.
double num(const std::map<std::string, std::string> &m, const std::string &k)
{
    auto it = m.find(k);
    return it == m.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

struct Point {
    int threads = 1;
    // 1e30 is above any real time, so the first run replaces it in std::min.
    double zyn_s = 1e30, per_rule_s = 0, floor_s = 1e30, inverted_s = 0;   /* inverted_s 0: not run */
    long zyn_pss_kb = 0;
    int64_t rows = 0;
};

std::string label(const Case &c) { return c.name + (c.no_rhs ? " NO_RHS" : ""); }

// Measures one case at one thread count. zyn runs first because the number of rows it wrote is
// passed on to bench_io_floor. A child that exits with a nonzero code makes this throw, which
// threads_section turns into a failure line for the case.
Point measure_point(const ThreadsEnv &env, const Case &c, int threads, int64_t sample, int64_t baskets, int idx)
{
    Point p;
    p.threads = threads;
    // Case number and thread count keep the work files apart, as in thr2_8 for case 2 on 8
    // threads.
    std::string tag = "thr" + std::to_string(idx) + "_" + std::to_string(threads);
    std::string out = (fs::path(env.work) / (tag + "_out.csv")).string();
    std::string prog = (fs::path(env.work) / (tag + ".zyn")).string();
    // The temporary stream closes at the end of the statement, so the program text is written out
    // before zyn is started.
    std::ofstream(prog) << env.program(c, c.data, out);
    for (int i = 0; i < env.repeat; ++i) {
        // The thread count goes in through --set; the program text is built without it, apart from
        // the output name.
        ChildRun a = run_child({env.bin + "/zyn", "--set", "THREADS=" + std::to_string(threads), prog},
                               (fs::path(env.work) / (tag + ".log")).string());
        if (a.exit_code != 0) throw std::runtime_error("zyn failed: " + tail_lines(read_text(a.err_path), 4));
        p.zyn_s = std::min(p.zyn_s, a.wall_s);
        p.zyn_pss_kb = std::max(p.zyn_pss_kb, a.peak_pss_kb);
    }
    {
        std::ifstream in(out);
        std::string line;
        // Drops the header line, so that rows counts data lines alone.
        std::getline(in, line);
        while (std::getline(in, line)) ++p.rows;
    }
    std::remove(out.c_str());

    // Runs once, not env.repeat times, and reports a score_s of its own, so reading and loading
    // are left out of the figure.
    std::vector<std::string> pr{env.bin + "/bench_per_rule", "--data", c.data, "--rules", c.rules, "--id", c.id,
                                "--item", c.item, "--threads", std::to_string(threads)};
    if (c.no_rhs) pr.push_back("--no-rhs");
    if (!c.time.empty()) {
        pr.insert(pr.end(), {"--time", c.time, "--same", "0"});
        if (c.window > 0) pr.insert(pr.end(), {"--window", std::to_string(c.window)});
    }
    if (sample > 0) pr.insert(pr.end(), {"--sample", std::to_string(sample)});
    ChildRun b = run_child(pr, (fs::path(env.work) / (tag + "_per_rule.log")).string());
    if (b.exit_code != 0) throw std::runtime_error("bench_per_rule failed: " + tail_lines(read_text(b.err_path), 3));
    auto f = result_fields(b.out);
    double scored = num(f, "baskets");
    // Scales a sample up to all customers, taking time as proportional to baskets: 1,000 scored in
    // 2 s out of 100,000 count as 200 s. The scored count comes from the program's output, and 0
    // leaves the time unscaled.
    p.per_rule_s = num(f, "score_s") * (scored > 0 ? (double)baskets / scored : 1.0);

    std::string floor_out = (fs::path(env.work) / (tag + "_floor_out.csv")).string();
    std::vector<std::string> fl{env.bin + "/bench_io_floor", "--data", c.data, "--out", floor_out,
                                "--rows", std::to_string(p.rows), "--baskets", std::to_string(baskets),
                                "--id", c.id, "--item", c.item, "--threads", std::to_string(threads)};
    if (!c.time.empty()) fl.insert(fl.end(), {"--time", c.time});
    for (int i = 0; i < env.repeat; ++i) {
        ChildRun r = run_child(fl, (fs::path(env.work) / (tag + "_floor.log")).string());
        if (r.exit_code != 0) throw std::runtime_error("bench_io_floor failed: " + tail_lines(read_text(r.err_path), 3));
        p.floor_s = std::min(p.floor_s, r.wall_s);
    }
    std::remove(floor_out.c_str());

    /* The plain inverted index, whole process (read, score on as many threads, write),
       for association cases. */
    if (c.kind == Kind::association) {
        std::string inv_out = (fs::path(env.work) / (tag + "_inv_out.csv")).string();
        std::vector<std::string> inv{env.bin + "/bench_inverted", "--data", c.data, "--rules", c.rules, "--id", c.id,
                                     "--item", c.item, "--out", inv_out, "--threads", std::to_string(threads)};
        if (c.no_rhs) inv.push_back("--no-rhs");
        // Replaces the 0 so that std::min can work; other kinds of case keep 0 and get dashes in
        // the table.
        p.inverted_s = 1e30;
        for (int i = 0; i < env.repeat; ++i) {
            ChildRun r = run_child(inv, (fs::path(env.work) / (tag + "_inv.log")).string());
            if (r.exit_code != 0) throw std::runtime_error("bench_inverted failed: " + tail_lines(read_text(r.err_path), 3));
            p.inverted_s = std::min(p.inverted_s, r.wall_s);
        }
        std::remove(inv_out.c_str());
    }
    return p;
}

}  // namespace

// The first entry of threads is the baseline for speed-up and memory, so the list must not be
// empty and has to start with 1 for the "at 1" heading to hold.
std::vector<std::string> threads_section(const ThreadsEnv &env, const std::vector<Case> &cases,
                                         const std::vector<int> &threads)
{
    std::vector<std::string> out;
    out.push_back("| case | threads | (a) zyn s | speed-up | efficiency | zyn PSS MB | x PSS at 1 | "
                  "(b) per-rule score s, as many threads | b sample | b/a | (c) floor s, as many parts | a/c | "
                  "(d) inverted index s, as many threads | a/d |");
    out.push_back("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|");
    std::vector<std::string> targets;
    double worst_eff = 1e30;
    std::string worst_eff_at;
    int idx = 0;
    for (const Case &c : cases) {
        ++idx;
        /* The per-rule scorer's sample: what one thread scores within the budget. */
        const double per_test = c.kind == Kind::association ? 3e-9 : 15e-9;
        // For 100,000 customers and 72,214 association rules the estimate is about 21.7 s. With a
        // budget of 10 s the sample becomes 10 / (72,214 * 3e-9), or 46,159 customers; it does not
        // go under 100, and 0 means all.
        double estimate = (double)c.customers * (double)c.rule_count * per_test;
        int64_t sample = estimate > env.per_rule_budget
                             ? std::max<int64_t>(100, (int64_t)(env.per_rule_budget / ((double)c.rule_count * per_test)))
                             : 0;
        std::vector<Point> pts;
        // One failing thread count drops the whole case, the points already measured included; the
        // next case still runs.
        try {
            for (int t : threads) pts.push_back(measure_point(env, c, t, sample, c.customers, idx));
        } catch (const std::exception &e) {
            out.push_back("| " + label(c) + " | failed: " + e.what() + " |");
            continue;
        }
        const Point &one = pts.front();
        for (const Point &p : pts) {
            // 4 s on one thread and 1 s on 8 give a speed-up of 4 and an efficiency of 0.5.
            double speed = one.zyn_s / p.zyn_s, eff = speed / p.threads;
            out.push_back("| " + label(c) + " | " + std::to_string(p.threads) + " | " + fmt("%.3f", p.zyn_s) + " | " +
                          fmt("%.2f", speed) + " | " + fmt("%.2f", eff) + " | " + fmt("%.1f", p.zyn_pss_kb / 1024.0) +
                          " | " + fmt("%.2f", (double)p.zyn_pss_kb / std::max(1L, one.zyn_pss_kb)) + " | " +
                          fmt("%.2f", p.per_rule_s) + " | " + (sample > 0 ? std::to_string(sample) : "all") + " | " +
                          fmt("%.1f", p.per_rule_s / p.zyn_s) + " | " + fmt("%.3f", p.floor_s) + " | " +
                          fmt("%.2f", p.zyn_s / p.floor_s) + " | " +
                          (p.inverted_s > 0 ? fmt("%.3f", p.inverted_s) + " | " + fmt("%.2f", p.zyn_s / p.inverted_s)
                                            : std::string("- | -")) +
                          " |");
            // One thread is left out because its efficiency against itself is 1 and says nothing
            // about scaling.
            if (c.group == "grid" && c.customers >= 100000 && p.threads > 1 && p.threads <= 8 && eff < worst_eff) {
                worst_eff = eff;
                worst_eff_at = label(c) + " at " + std::to_string(p.threads);
            }
        }
        // Picks the headline case by its group, rule count and NO_RHS; without a point at 8
        // threads no target line is made.
        if (c.group == "standard" && c.rule_count == 72214 && c.no_rhs) {
            for (const Point &p : pts) {
                if (p.threads != 8) continue;
                double speed = one.zyn_s / p.zyn_s, mem = (double)p.zyn_pss_kb / std::max(1L, one.zyn_pss_kb);
                // Both per-rule ratios set scoring time alone against zyn's whole wall time: the
                // first takes the baseline point's scoring, the second that of this 8-thread
                // point.
                targets.push_back("- headline (t10i4d100k, 72,214 rules, NO_RHS) at THREADS=8: " + fmt("%.2f", speed) +
                                  "x THREADS=1 (target >= 6: " + (speed >= 6 ? "met" : "MISSED") + "); " +
                                  fmt("%.0f", one.per_rule_s / p.zyn_s) + "x the single-threaded per-rule scoring (target >= 100: " +
                                  (one.per_rule_s / p.zyn_s >= 100 ? "met" : "MISSED") + "); " +
                                  fmt("%.1f", p.per_rule_s / p.zyn_s) + "x the per-rule scoring on 8 threads (target >= 15: " +
                                  (p.per_rule_s / p.zyn_s >= 15 ? "met" : "MISSED") + "); memory " + fmt("%.2f", mem) +
                                  "x THREADS=1 (target <= 1.5: " + (mem <= 1.5 ? "met" : "MISSED") + ")");
            }
        }
    }
    // The blank line ends the Markdown table; the target lines were held back until now because
    // they would have split it.
    out.push_back("");
    for (const std::string &t : targets) out.push_back(t);
    // Still 1e30 when no grid point qualified, and then the line is left out.
    if (worst_eff < 1e30)
        out.push_back("- scaling efficiency (speed-up / threads) up to 8 threads, grid cases of 10^5 customers or more: worst " +
                      fmt("%.2f", worst_eff) + " (" + worst_eff_at + "; target >= 0.7: " + (worst_eff >= 0.7 ? "met" : "MISSED") + ")");
    return out;
}

}  // namespace bench
