/*
** The benchmark cases and their files. Generation parameters of the grid are fixed
** here so that every run measures the same workloads: 10,000 items with Zipf-like
** popularity (exponent 0.5), 5,000 planted patterns; baskets of 10 items; sequences of
** 10 transactions of 2.5 items, 3 time units apart on average; rules of 3 or more items
** (elements), half of them cut from one planted pattern instance, the rest from any
** items of a customer, so that each rule matches customers at a rate that does not
** depend on how many rules there are.
*/
#include "cases.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "csv_lines.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

// Builds the list of cases to measure and sees to it that the files behind them exist.
// standard_cases picks up fixed workloads found in a folder, while grid_cases crosses kinds,
// customer counts and rule counts and generates what the work folder lacks. The work folder is
// what carries over between runs: a generated file is reused when its size is above zero, and a
// failed size query counts as zero, so missing and empty files are treated alike. Both builders
// get each case's small data file from first_customer_file.
int64_t file_size(const std::string &p)
{
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : (int64_t)n;
}

// Divides out factors of ten and uses the short form only for a pure power of ten from 1000 up:
// 10000 leaves m = 1 and e = 4 and gives "1e4", while 100 and 20000 stay as they are. The labels
// are part of the generated file names, so with another format existing files would no longer be
// found.
std::string count_label(int64_t n)
{
    int e = 0;
    int64_t m = n;
    while (m >= 10 && m % 10 == 0) { m /= 10; ++e; }
    if (m == 1 && e >= 3) return "1e" + std::to_string(e);
    return std::to_string(n);
}

// The file names carry the kind and the counts, but not the seed or these values. Files already in
// the work folder are reused after a change here, so they have to be deleted for it to take
// effect.
DataParams grid_data(Kind kind, int64_t customers, uint64_t seed)
{
    DataParams d;
    d.kind = kind;
    d.seed = seed;
    d.customers = customers;
    d.items = 10000;
    d.zipf = 0.5;
    d.patterns = 5000;
    d.sample_size = 20000;
    if (kind == Kind::association) {
        d.basket_len = 10;
        d.pattern_len = 4;
    } else {
        d.basket_len = 2.5;
        d.transactions = 10;
        d.pattern_len = 1.25;
        d.seq_patterns = 5000;
        d.seq_pattern_len = 4;
        d.mean_gap = 3;
    }
    return d;
}

// The same window goes to the rule generator and into the sequence cases, so the rules are
// measured with the window they were generated for.
constexpr int kGridWindow = 20;

RuleParams grid_rules(Kind kind, int64_t count, uint64_t seed)
{
    RuleParams r;
    r.seed = seed;
    r.count = count;
    r.min_len = 3;
    r.mean_len = kind == Kind::association ? 4 : 3.5;
    r.pattern_share = 0.5;
    r.window = kind == Kind::sequence ? kGridWindow : 0;
    return r;
}

}  // namespace

// The last number is the customer count of the diluted series and must occur in the first list, or
// no diluted case is made. This grid gives 2 x 2 x 2 x 2 = 16 grid cases and 2 x 2 x 2 = 8 diluted
// ones.
Grid quick_grid() { return {{2000, 10000}, {100, 1000}, 1, 10000}; }
Grid full_grid() { return {{10000, 100000, 1000000}, {1000, 10000, 100000}, 1, 100000}; }

// Copies rows until the text before the first comma changes, so the ID has to be the first column
// and the first customer's rows have to stand together at the top.
std::string first_customer_file(const std::string &data, const std::string &work)
{
    std::string out = (fs::path(work) / ("first_" + fs::path(data).filename().string())).string();
    if (file_size(out) > 0) return out;
    std::ifstream in(data);
    std::ofstream o(out);
    std::string header, line, first;
    std::getline(in, header);
    o << header << '\n';
    while (std::getline(in, line)) {
        std::string id = line.substr(0, line.find(','));
        if (first.empty()) first = id;
        if (id != first) break;
        o << line << '\n';
    }
    o.close();
    /* The schema describes the same variables. */
    std::error_code ec;
    // With an error code argument a failed copy does not throw, so data without a schema file
    // still gets its small file.
    fs::copy_file(schema_path(data), schema_path(out), fs::copy_options::overwrite_existing, ec);
    return out;
}

std::vector<Case> standard_cases(const std::string &folder, const std::string &work)
{
    std::vector<Case> cases;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return cases;
    auto p = [&](const char *f) { return (fs::path(folder) / f).string(); };
    struct Std { const char *name, *data, *rules; Kind kind; int64_t customers, rules_n; };
    const Std list[] = {
        {"t10i4d100k 18,673 rules", "t10i4d100k.csv", "rules_t10_s05.csv", Kind::association, 100000, 18673},
        {"t10i4d100k 72,214 rules", "t10i4d100k.csv", "rules_t10_s01.csv", Kind::association, 100000, 72214},
        {"c10t2s4d10k 1,427 seq rules", "c10t2s4d10k.csv", "seqrules_c10.csv", Kind::sequence, 10000, 1427},
    };
    for (const Std &s : list) {
        // A workload needs both of its files; one that lacks either is left out and the others
        // still go in.
        if (!fs::exists(p(s.data), ec) || !fs::exists(p(s.rules), ec)) continue;
        for (bool no_rhs : {false, true}) {
            Case c;
            c.group = "standard";
            c.name = s.name;
            c.kind = s.kind;
            c.data = p(s.data);
            c.rules = p(s.rules);
            c.tiny_data = first_customer_file(c.data, work);
            c.no_rhs = no_rhs;
            c.customers = s.customers;
            // Taken from the table above, not counted in the file, so the table must be kept in
            // step with the rule files.
            c.rule_count = s.rules_n;
            c.data_bytes = file_size(c.data);
            if (s.kind == Kind::sequence) c.time = "time";
            cases.push_back(c);
        }
    }
    return cases;
}

std::vector<Case> grid_cases(const Grid &g, const std::string &work)
{
    std::vector<Case> cases, diluted_cases;
    fs::create_directories(work);
    for (Kind kind : {Kind::association, Kind::sequence}) {
        const char *k = kind == Kind::association ? "assoc" : "seq";
        for (int64_t cust : g.customers) {
            std::string stem = std::string(k) + "_c" + count_label(cust);
            std::string data = (fs::path(work) / (stem + ".csv")).string();
            std::vector<std::string> rule_paths;
            // One missing file is enough to generate the data and all its rule files again,
            // because generate_rules needs the Sample that generate_data returns.
            bool missing = file_size(data) == 0;
            for (int64_t n : g.rules) {
                rule_paths.push_back((fs::path(work) / (stem + "_r" + count_label(n) + ".csv")).string());
                missing = missing || file_size(rule_paths.back()) == 0;
            }
            if (missing) {
                std::fprintf(stderr, "generating %s and its rules\n", data.c_str());
                Sample s = generate_data(grid_data(kind, cust, g.seed), data, nullptr);
                // Each rule file is drawn with its own seed, g.seed + i; the rare rules further
                // down use g.seed + 100 to stay apart from these.
                for (size_t i = 0; i < g.rules.size(); ++i)
                    generate_rules(s, grid_rules(kind, g.rules[i], g.seed + i), rule_paths[i]);
            }
            std::string tiny = first_customer_file(data, work);
            /* The fixed-rows series: the smallest rule file, then ten and a hundred
               times as many rules by adding rare ones. */
            std::vector<std::pair<int64_t, std::string>> diluted;
            if (cust == g.diluted_customers) {
                for (int64_t f : {10, 100}) {
                    int64_t n = g.rules.front() * f;
                    // For the association data of the quick grid the two names are
                    // assoc_c1e4_r100_rare1e3.csv and assoc_c1e4_r100_rare1e4.csv.
                    std::string path = (fs::path(work) / (stem + "_r" + count_label(g.rules.front()) + "_rare" +
                                                          count_label(n) + ".csv")).string();
                    if (file_size(path) == 0) {
                        std::fprintf(stderr, "generating %s\n", path.c_str());
                        DataParams d = grid_data(kind, cust, g.seed);
                        d.customers = 0;   /* only the popularity is needed */
                        Sample s = generate_data(d, (fs::path(work) / "popularity_only.csv").string(), nullptr);
                        dilute_rules(s, grid_rules(kind, n, g.seed + 100), rule_paths.front(), n, path);
                    }
                    diluted.push_back({n, path});
                }
            }
            for (const auto &[n, path] : diluted) {
                for (bool no_rhs : {false, true}) {
                    Case c;
                    c.group = "diluted";
                    c.name = std::string(k) + " " + count_label(cust) + "c " + count_label(g.rules.front()) + "r+rare to " +
                             count_label(n);
                    c.kind = kind;
                    c.data = data;
                    c.rules = path;
                    c.base_rules = rule_paths.front();
                    c.tiny_data = tiny;
                    c.no_rhs = no_rhs;
                    c.window = kind == Kind::sequence ? kGridWindow : 0;
                    c.customers = cust;
                    c.rule_count = n;
                    c.data_bytes = file_size(data);
                    if (kind == Kind::sequence) c.time = "time";
                    diluted_cases.push_back(c);
                }
            }
            for (size_t i = 0; i < g.rules.size(); ++i) {
                for (bool no_rhs : {false, true}) {
                    Case c;
                    c.group = "grid";
                    c.name = std::string(k) + " " + count_label(cust) + "c " + count_label(g.rules[i]) + "r";
                    c.kind = kind;
                    c.data = data;
                    c.rules = rule_paths[i];
                    c.tiny_data = tiny;
                    c.no_rhs = no_rhs;
                    c.window = kind == Kind::sequence ? kGridWindow : 0;
                    c.customers = cust;
                    c.rule_count = g.rules[i];
                    c.data_bytes = file_size(data);
                    if (kind == Kind::sequence) c.time = "time";
                    cases.push_back(c);
                }
            }
        }
    }
    // Collected apart and added last, so the whole grid comes before the first diluted case.
    cases.insert(cases.end(), diluted_cases.begin(), diluted_cases.end());
    return cases;
}

}  // namespace bench
