/*
** Random small scoring cases for the differential tests: customers with their items
** (and times), association or sequence rules, a hierarchy read through DIMENSION or
** HIERARCHY, and the options (NORM, NO_RHS, INCLUDE ALL_CUST, MINSZ/MAXSZ, SAME/WINDOW).
** Every item column is numeric or character at random: numeric columns hold the items
** that are numbers (7, 12, 244, 3000), character columns any item, so numbers meet texts
** of the same number in data, rules and hierarchy levels. A case is written as CSV files
** with their schemas, and scored by the reference scorer (brute_scorer.h) on its
** canonical items: the number's own text, upper-cased under NORM.
*/
#ifndef TESTS_BRUTE_RANDOM_CASE_H
#define TESTS_BRUTE_RANDOM_CASE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brute_scorer.h"

namespace brute {

enum class Kind { text, number };

inline const char *kind_schema(Kind k) { return k == Kind::number ? "number" : "string"; }

/* One hierarchy data set: child and parent columns, their kinds, the links (texts as
   written). */
struct Level {
    Kind child = Kind::text, parent = Kind::text;
    std::vector<std::pair<std::string, std::string>> links;
};

struct Case {
    uint32_t seed = 0;
    bool sequence = false;       /* sequence rules (layout 4), else layout 1 */
    bool timed = false;          /* a SEQUENCE statement                      */
    bool norm = false;
    bool sized = false;          /* MINSZ=2 MAXSZ=5                           */
    Options o;
    Kind id = Kind::number, item = Kind::text, rule_items = Kind::text;
    bool two_ids = false;        /* ID variables cust and store (a text)      */
    int hierarchy = 0;           /* 0 none, 1 DIMENSION, 2 HIERARCHY          */
    std::vector<Level> levels;
    std::vector<Customer> customers;   /* items as written; id: "cust" or         */
                                       /* "cust,store" as OUT= writes them         */
    std::vector<AssocRule> assoc;      /* items as written (canonical: upper case) */
    std::vector<SeqRule> seq;

    /* The item as the run compares it. */
    std::string canonical(const std::string &t) const
    {
        if (!norm) return t;
        std::string u = t;
        for (char &c : u) c = (char)std::toupper((unsigned char)c);
        return u;
    }

    /* The program of the case; tx, rules, h1, h2 are the members' names. */
    std::string program(const std::string &tx, const std::string &rules, const std::string &out,
                        const std::string &h1 = "h1", const std::string &h2 = "h2") const
    {
        std::string p = "proc cartrec data=" + tx + " out=" + out;
        if (sized) p += " minsz=2 maxsz=5";
        if (norm) p += " norm";
        if (o.no_rhs) p += " no_rhs";
        if (o.include_all) p += " include all_cust";
        p += std::string("; id cust") + (two_ids ? " store" : "") + "; target item; rules data=" + rules + ";";
        if (timed) {
            p += " sequence t";
            if (sequence) {
                p += " same=" + std::to_string((long long)o.same);
                if (o.window < 2147483647.0) p += " window=" + std::to_string((long long)o.window);
            }
            p += ";";
        }
        if (hierarchy == 1) p += " dimension data=" + h1 + " child=child parent=parent;";
        if (hierarchy == 2) p += " hierarchy data=" + h1 + (levels.size() > 1 ? " " + h2 : std::string()) + ";";
        return p + " run;";
    }

    /* The reference's rows per customer (RULEIDs sorted, NaN for a missing one). */
    std::map<std::string, std::vector<double>> expected() const
    {
        Hierarchy h;
        for (const Level &l : levels)
            for (const auto &[c, p] : l.links) h[canonical(c)] = canonical(p);
        std::map<std::string, std::vector<double>> out;
        std::vector<AssocRule> ar = assoc;
        for (AssocRule &r : ar) {
            for (auto &i : r.lhs) i = canonical(i);
            for (auto &i : r.rhs) i = canonical(i);
        }
        std::vector<SeqRule> sr = seq;
        for (SeqRule &r : sr)
            for (auto &e : r.elements)
                for (auto &i : e) i = canonical(i);
        for (const Customer &c0 : customers) {
            Customer c = c0;
            for (Event &e : c.events) e.item = canonical(e.item);
            auto ids = sequence ? score_sequence(c, sr, h, o) : score_association(c, ar, h, o);
            if (!ids.empty()) out[c.id] = ids;
        }
        return out;
    }
};

class CaseRandom {
public:
    explicit CaseRandom(uint32_t seed) : rng_(seed) {}
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin(int percent) { return pick(1, 100) <= percent; }
    template <class T> const T &any(const std::vector<T> &v) { return v[(size_t)pick(0, (int)v.size() - 1)]; }
    std::vector<std::string> distinct(std::vector<std::string> pool, int k)
    {
        std::vector<std::string> out;
        for (int i = 0; i < k && !pool.empty(); i++) {
            size_t at = (size_t)pick(0, (int)pool.size() - 1);
            out.push_back(pool[at]);
            pool.erase(pool.begin() + (long)at);
        }
        return out;
    }
    std::mt19937 &engine() { return rng_; }

private:
    std::mt19937 rng_;
};

inline bool is_number_text(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/* Leaves are bought; parents only come through the hierarchy (a bought parent ends the
   run). "Z" and 55 are in no rule. */
inline const std::vector<std::string> &leaf_items()
{
    static const std::vector<std::string> v = {"A", "B", "C", "D", "Z", "7", "12", "244", "3000", "55"};
    return v;
}
inline const std::vector<std::string> &parent_items()
{
    static const std::vector<std::string> v = {"P", "Q", "90", "91"};
    return v;
}
inline const std::vector<std::string> &top_items()
{
    static const std::vector<std::string> v = {"G", "99"};
    return v;
}

inline std::vector<std::string> of_kind(const std::vector<std::string> &v, Kind k)
{
    std::vector<std::string> out;
    for (const auto &s : v)
        if (k == Kind::text || is_number_text(s)) out.push_back(s);
    return out;
}

inline Kind any_kind(CaseRandom &r) { return r.coin(40) ? Kind::number : Kind::text; }

/* A whole random case. Times: small whole numbers, or beyond 2^53 (2 apart there). */
inline Case random_case(uint32_t seed, int customers = 40)
{
    CaseRandom r(seed);
    Case k;
    k.seed = seed;
    k.sequence = r.coin(45);
    k.timed = k.sequence || r.coin(25);
    k.norm = r.coin(30);
    k.sized = r.coin(25);
    if (k.sized) k.o.min_size = 2, k.o.max_size = 5;
    k.o.no_rhs = r.coin(50);
    k.o.include_all = r.coin(30);
    k.id = r.coin(50) ? Kind::number : Kind::text;
    k.two_ids = r.coin(25);
    k.item = any_kind(r);
    k.rule_items = any_kind(r);
    k.hierarchy = r.pick(0, 2);
    if (k.sequence) {
        k.o.same = r.pick(0, 2);
        k.o.window = r.coin(35) ? 2147483647.0 : k.o.same + r.pick(1, 5);
    }
    const bool huge = k.timed && r.coin(20);
    const double base = huge ? 9007199254740992.0 : 0.0;

    /* The hierarchy: some leaves get a parent, some parents a grandparent. */
    if (k.hierarchy != 0) {
        Level one;
        one.child = any_kind(r);
        one.parent = any_kind(r);
        auto parents = of_kind(parent_items(), one.parent);
        for (const auto &leaf : of_kind(leaf_items(), one.child))
            if (leaf != "Z" && leaf != "55" && r.coin(70)) one.links.push_back({leaf, r.any(parents)});
        Level two;
        two.child = one.parent;
        two.parent = any_kind(r);
        auto tops = of_kind(top_items(), two.parent);
        for (const auto &p : parents)
            if (r.coin(60)) two.links.push_back({p, r.any(tops)});
        if (k.hierarchy == 1 || !r.coin(50)) {
            /* one data set: the second level's links join the first's when the kinds fit */
            if (two.child == one.child || one.child == Kind::text)
                if (two.parent == one.parent || one.parent == Kind::text)
                    one.links.insert(one.links.end(), two.links.begin(), two.links.end());
            k.levels = {one};
        } else {
            k.levels = {one, two};
        }
    }

    /* Customers: items of the data's kind, some lower-cased (one item under NORM). */
    auto bought = of_kind(leaf_items(), k.item);
    for (int c = 1; c <= customers; c++) {
        Customer cust;
        cust.id = k.id == Kind::number ? std::to_string(c * 3) : "c" + std::to_string(c);
        /* Two customers of one cust value in two stores: only both values tell them apart. */
        if (k.two_ids) cust.id = std::to_string(c / 2 * 3) + ",store-" + std::to_string(c % 2);
        if (k.two_ids && k.id == Kind::text) cust.id = "c" + cust.id;
        int n = r.pick(1, k.timed ? 6 : 5);
        for (int i = 0; i < n; i++) {
            std::string item = r.any(bought);
            if (!is_number_text(item) && r.coin(20)) item[0] = (char)std::tolower((unsigned char)item[0]);
            cust.events.push_back({item, base + 2.0 * r.pick(0, 9)});
        }
        k.customers.push_back(cust);
    }

    /* Rules on the rule columns' kind, over leaves and (with a hierarchy) ancestors. */
    std::vector<std::string> pool = of_kind({"A", "B", "C", "D", "7", "12", "244", "3000"}, k.rule_items);
    if (k.hierarchy != 0) {
        for (const auto &p : of_kind(parent_items(), k.rule_items)) pool.push_back(p);
        for (const auto &t : of_kind(top_items(), k.rule_items)) pool.push_back(t);
    }
    const int rules = r.pick(5, 20);
    for (int id = 1; id <= rules; id++) {
        if (k.sequence) {
            SeqRule rule;
            rule.id = id;
            int n = r.pick(1, 3);
            for (int e = 0; e < n; e++) rule.elements.push_back(r.distinct(pool, r.pick(1, 2)));
            k.seq.push_back(rule);
        } else {
            int nl = r.pick(1, 2), nr = r.pick(1, 2);
            if (nl + nr > (int)pool.size()) nl = 1, nr = pool.size() > 1 ? 1 : 0;
            auto all = r.distinct(pool, nl + nr);
            if (all.size() < 2) continue;
            AssocRule rule;
            rule.id = id;
            rule.lhs.assign(all.begin(), all.begin() + nl);
            rule.rhs.assign(all.begin() + nl, all.end());
            k.assoc.push_back(rule);
        }
    }
    return k;
}

/* ---- The case as files ------------------------------------------------------------- */

struct CaseFile {
    std::string name;            /* member name; NAME.csv and NAME.schema.json */
    std::vector<std::string> columns;
    std::vector<Kind> kinds;
    std::vector<std::vector<std::string>> rows;
};

inline std::string schema_json(const CaseFile &f)
{
    std::string s = "{\"fields\": [";
    for (size_t i = 0; i < f.columns.size(); i++) {
        s += (i ? ", " : "") + std::string("{\"name\": \"") + f.columns[i] + "\", \"type\": \"" + kind_schema(f.kinds[i]) + "\"";
        if (f.kinds[i] == Kind::text) s += ", \"constraints\": {\"maxLength\": 16}";
        s += "}";
    }
    return s + "]}\n";
}

inline std::string csv_text(const CaseFile &f)
{
    std::string s;
    for (size_t i = 0; i < f.columns.size(); i++) s += (i ? "," : "") + f.columns[i];
    s += "\n";
    for (const auto &row : f.rows) {
        for (size_t i = 0; i < row.size(); i++) s += (i ? "," : "") + row[i];
        s += "\n";
    }
    return s;
}

inline std::string time_text(double t)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", t);
    return buf;
}

/* The transactions, rows of a customer adjacent (or all rows shuffled). */
inline CaseFile transactions_file(const Case &k, bool shuffled = false, uint32_t shuffle_seed = 1)
{
    CaseFile f;
    f.name = "tx";
    f.columns = {"cust", "item"};
    f.kinds = {k.id, k.item};
    if (k.two_ids) {
        f.columns.insert(f.columns.begin() + 1, "store");
        f.kinds.insert(f.kinds.begin() + 1, Kind::text);
    }
    if (k.timed) {
        f.columns.push_back("t");
        f.kinds.push_back(Kind::number);
    }
    for (const Customer &c : k.customers)
        for (const Event &e : c.events) {
            std::vector<std::string> row{c.id, e.item};
            if (k.two_ids) {
                auto comma = c.id.find(',');
                row = {c.id.substr(0, comma), c.id.substr(comma + 1), e.item};
            }
            if (k.timed) row.push_back(time_text(e.time));
            f.rows.push_back(row);
        }
    if (shuffled) {
        std::mt19937 g(shuffle_seed);
        std::shuffle(f.rows.begin(), f.rows.end(), g);
    }
    return f;
}

inline CaseFile rules_file(const Case &k)
{
    CaseFile f;
    f.name = "rules";
    const Kind ik = k.rule_items;
    if (k.sequence) {
        /* An itemset of several items is text ("A & B"): such a rule set has character
           ISET columns; numeric ones only when every itemset is one number. */
        bool numeric = ik == Kind::number;
        for (const SeqRule &r : k.seq)
            for (const auto &e : r.elements)
                if (e.size() > 1) numeric = false;
        f.columns = {"RULEID", "NITEMS", "COUNT", "CONF", "SUPPORT", "ISET1", "ISET2", "ISET3"};
        Kind iset = numeric ? Kind::number : Kind::text;
        f.kinds = {Kind::number, Kind::number, Kind::number, Kind::number, Kind::number, iset, iset, iset};
        for (const SeqRule &r : k.seq) {
            std::vector<std::string> row{std::to_string((int)r.id), std::to_string(r.elements.size()), "5", "50", "10"};
            for (const auto &e : r.elements) {
                std::string s;
                for (size_t i = 0; i < e.size(); i++) s += (i ? " & " : "") + e[i];
                row.push_back(s);
            }
            while (row.size() < 8) row.push_back("");
            f.rows.push_back(row);
        }
    } else {
        f.columns = {"RULEID", "LHS", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT", "ITEM1", "ITEM2", "ITEM3", "ITEM4"};
        f.kinds = {Kind::number, Kind::number, Kind::number, Kind::number, Kind::number, Kind::number,
                   Kind::number, ik, ik, ik, ik};
        for (const AssocRule &r : k.assoc) {
            std::vector<std::string> row{std::to_string((int)r.id), std::to_string(r.lhs.size()),
                                         std::to_string(r.rhs.size()), "5", "50", "1.5", "10"};
            for (const auto &i : r.lhs) row.push_back(i);
            for (const auto &i : r.rhs) row.push_back(i);
            while (row.size() < 11) row.push_back("");
            f.rows.push_back(row);
        }
    }
    return f;
}

inline std::vector<CaseFile> hierarchy_files(const Case &k)
{
    std::vector<CaseFile> out;
    for (size_t i = 0; i < k.levels.size(); i++) {
        CaseFile f;
        f.name = "h" + std::to_string(i + 1);
        f.columns = {"child", "parent"};
        f.kinds = {k.levels[i].child, k.levels[i].parent};
        for (const auto &[c, p] : k.levels[i].links) f.rows.push_back({c, p});
        out.push_back(f);
    }
    return out;
}

/* A short account of the case for a failure message. */
inline std::string describe(const Case &k)
{
    auto kind = [](Kind x) { return x == Kind::number ? "number" : "text"; };
    std::string s = "seed " + std::to_string(k.seed) + ": " + (k.sequence ? "sequence" : "association") +
                    " rules, ids " + kind(k.id) + (k.two_ids ? " and text" : "") + ", items " + kind(k.item) + ", rule items " + kind(k.rule_items);
    for (size_t i = 0; i < k.levels.size(); i++)
        s += std::string(", level ") + std::to_string(i + 1) + " " + kind(k.levels[i].child) + "->" +
             kind(k.levels[i].parent);
    return s + "\nprogram: " + k.program("tx", "rules", "scored") + "\n";
}

}  // namespace brute

#endif
