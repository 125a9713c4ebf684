/*
** CARTREC against the reference scorer (tests/brute) on random small cases: every batch
** is one run over a few hundred random customers with random rules and options
** (NO_RHS, INCLUDE ALL_CUST, a hierarchy, SAME and WINDOW), and the rows written for
** each customer must be exactly the reference's.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brute/brute_scorer.h"
#include "support/test_host.h"

namespace {

// Draws customers and rules from a seeded generator and hands the same case to both scorers: as
// CSV files, schemas and program text to CARTREC, and as structures to the reference. Both forms
// are built side by side in the test body, so an option or rule changed in one must be changed in
// the other. The written rows are then grouped by customer and compared as multisets of rule ids,
// and a mismatch prints the history and the rules. Each batch is reproducible from its flags and
// seed, as long as the order of the random draws is kept.
constexpr int kCustomersPerBatch = 400;
// Rule ids run from 1 to this number, so they are whole and can be printed as integers.
constexpr int kRulesPerBatch = 30;

/* Leaves are bought; parents and the grandparent only appear through the hierarchy.
   "Z" is in no rule and no hierarchy. */
const std::vector<std::string> kLeaves = {"A", "B", "C", "D", "E", "Z"};
// Two levels: A and B roll up to P, C and D to Q, and both to G. E has no parent, which keeps an
// item outside the tree in the rules.
const brute::Hierarchy kHierarchy = {{"A", "P"}, {"B", "P"}, {"C", "Q"}, {"D", "Q"}, {"P", "G"}, {"Q", "G"}};
const std::vector<std::string> kRuleItems = {"A", "B", "C", "D", "E"};
// Used only with a hierarchy. A rule can then hold an item together with its own ancestor, such as
// A and G.
const std::vector<std::string> kRuleItemsWithParents = {"A", "B", "C", "D", "E", "P", "Q", "G"};

// The parity of seed is an option too: an even seed adds the basket size limits, and in
// association batches also a SEQUENCE statement.
struct Batch {
    bool sequence = false;
    bool no_rhs = false;
    bool include_all = false;
    bool hierarchy = false;
    uint32_t seed = 1;
};

std::string batch_name(const Batch &s)
{
    return std::string(s.sequence ? "sequence" : s.seed % 2 == 0 ? "association timed" : "association") +
           (s.no_rhs ? " no_rhs" : "") +
           (s.include_all ? " all_cust" : "") + (s.hierarchy ? " hierarchy" : "") + " seed " +
           std::to_string(s.seed);
}

/* GoogleTest names a failing batch by this. */
void PrintTo(const Batch &s, std::ostream *os) { *os << batch_name(s); }

// The engine's number stream is fixed by the C++ standard but the mapping done by
// uniform_int_distribution is not, so a seed may give other cases with another standard library.
class Random {
public:
    explicit Random(uint32_t seed) : rng_(seed) {}
    // Both ends are included, and lo must not exceed hi; any therefore needs a vector that is not
    // empty.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class T> const T &any(const std::vector<T> &v) { return v[(size_t)pick(0, (int)v.size() - 1)]; }
    /* k distinct values of v. */
    std::vector<std::string> distinct(const std::vector<std::string> &v, int k)
    {
        // Draws without replacement from a copy, so v is untouched. If k is larger than v, the
        // result is just all of v in random order.
        std::vector<std::string> pool = v, out;
        for (int i = 0; i < k && !pool.empty(); i++) {
            size_t at = (size_t)pick(0, (int)pool.size() - 1);
            out.push_back(pool[at]);
            pool.erase(pool.begin() + (long)at);
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

std::vector<brute::Customer> random_customers(Random &r, bool timed)
{
    std::vector<brute::Customer> out;
    for (int c = 1; c <= kCustomersPerBatch; c++) {
        brute::Customer cust;
        cust.id = std::to_string(c);
        // Timed customers get up to 7 events, so that some can exceed the limit of 5 used with
        // even seeds. Items and times may repeat within a customer.
        int n = r.pick(1, timed ? 7 : 5);
        /* Times are whole numbers in no particular order: observations of a customer are
           not sorted by time. */
        for (int i = 0; i < n; i++) cust.events.push_back({r.any(kLeaves), (double)r.pick(0, 9)});
        out.push_back(cust);
    }
    return out;
}

std::string transactions_csv(const std::vector<brute::Customer> &cs)
{
    // The column names must match those in the schema and in the ID, TARGET and SEQUENCE
    // statements of the program. The rows of a customer stay together, in the order drawn.
    std::string s = "cust,item,t\n";
    for (const auto &c : cs)
        for (const auto &e : c.events) s += c.id + "," + e.item + "," + std::to_string((int)e.time) + "\n";
    return s;
}

/* A schema: "name:type" with the types of the CSV engine; text fields of width 16. */
std::string schema(const std::vector<std::string> &fields)
{
    std::string s = "{\"fields\": [";
    for (size_t i = 0; i < fields.size(); i++) {
        // A field must contain a colon; without one the whole text would be taken as both name and
        // type.
        auto colon = fields[i].find(':');
        std::string name = fields[i].substr(0, colon), type = fields[i].substr(colon + 1);
        s += (i ? ", " : "") + std::string("{\"name\": \"") + name + "\", \"type\": \"" + type + "\"";
        if (type == "string") s += ", \"constraints\": {\"maxLength\": 16}";
        s += "}";
    }
    return s + "]}\n";
}

std::string join(const std::vector<std::string> &v, const std::string &sep)
{
    std::string s;
    // Empty elements still get their separators, so {"A", "B", "", ""} joined by commas gives
    // A,B,, and the column count stays right.
    for (size_t i = 0; i < v.size(); i++) s += (i ? sep : "") + v[i];
    return s;
}

/* Rows of OUT=: customer -> RULEIDs in the order written (NaN for a missing one). */
std::map<std::string, std::vector<double>> read_rows(const std::string &text, std::vector<std::string> *order)
{
    std::map<std::string, std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    // Skips the header line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        auto comma = line.find(',');
        std::string cust = line.substr(0, comma), id = line.substr(comma + 1);
        // A customer is added whenever it differs from the one before, so rows for 1, 2, 1 give
        // three entries. The test relies on this to detect split customers, which the map alone
        // would hide.
        if (order->empty() || order->back() != cust) order->push_back(cust);
        rows[cust].push_back(id.empty() ? NAN : std::stod(id));
    }
    return rows;
}

std::string ids_text(const std::vector<double> &v)
{
    std::string s;
    for (double d : v) s += std::isnan(d) ? " ." : " " + std::to_string((int)d);
    return s.empty() ? " (none)" : s;
}

bool same_ids(std::vector<double> a, std::vector<double> b)
{
    // NaN is unequal even to itself and would break the ordering std::sort needs, so a missing id
    // is mapped to a number far below the real ids. Two missing ids then count as equal.
    auto key = [](double d) { return std::isnan(d) ? -1e300 : d; };
    auto less = [&](double x, double y) { return key(x) < key(y); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    // Order is ignored but repeats are not: 1, 1, 2 does not match 1, 2.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (key(a[i]) != key(b[i])) return false;
    return true;
}

std::string history_text(const brute::Customer &c)
{
    std::string s;
    for (const auto &e : c.events) s += " " + e.item + "@" + std::to_string((int)e.time);
    return s;
}

class Differential : public ::testing::TestWithParam<Batch> {};

TEST_P(Differential, RowsPerCustomerMatchTheReference)
{
    const Batch &batch = GetParam();
    // The flags add 0 to 15 and neighbouring seeds lie 7919 apart, so no two batches share a
    // generator seed.
    Random r(batch.seed * 7919u + (batch.sequence ? 1u : 0u) + (batch.no_rhs ? 2u : 0u) +
             (batch.include_all ? 4u : 0u) + (batch.hierarchy ? 8u : 0u));
    zyn::test::TestHost host;
    auto customers = random_customers(r, batch.sequence);
    host.write_file("tx.csv", transactions_csv(customers));
    host.write_file("tx.schema.json", schema({"cust:integer", "item:string", "t:number"}));
    const auto &items = batch.hierarchy ? kRuleItemsWithParents : kRuleItems;

    brute::Options o;
    o.no_rhs = batch.no_rhs;
    o.include_all = batch.include_all;
    if (batch.seed % 2 == 0) {
        /* Basket size limits: some customers are dropped. */
        o.min_size = 2;
        o.max_size = 5;
    }
    std::vector<brute::AssocRule> assoc;
    std::vector<brute::SeqRule> seq;
    std::string rules;
    if (batch.sequence) {
        // SAME is drawn first because the window builds on it: a window is 1 to 5 above SAME, for
        // example 3 to 7 when SAME is 2. About one batch in three has no window, marked by
        // 2147483647.
        o.same = r.pick(0, 2);
        o.window = r.pick(0, 2) == 0 ? 2147483647.0 : o.same + r.pick(1, 5);
        rules = "RULEID,NITEMS,COUNT,CONF,SUPPORT,ISET1,ISET2,ISET3\n";
        for (int id = 1; id <= kRulesPerBatch; id++) {
            brute::SeqRule rule;
            rule.id = id;
            int n = r.pick(1, 3);
            std::vector<std::string> sets;
            for (int e = 0; e < n; e++) {
                // An itemset gets one or two distinct items, but the same item may return in a
                // later itemset of the rule.
                rule.elements.push_back(r.distinct(items, r.pick(1, 2)));
                sets.push_back(join(rule.elements.back(), " & "));
            }
            while (sets.size() < 3) sets.push_back("");
            // NITEMS carries the real number of itemsets, and the blanks added above only fill the
            // three columns.
            rules += std::to_string(id) + "," + std::to_string(n) + ",5,50,10," + join(sets, ",") + "\n";
            seq.push_back(rule);
        }
        host.write_file("rules.schema.json",
                        schema({"RULEID:integer", "NITEMS:integer", "COUNT:integer", "CONF:number", "SUPPORT:number",
                                "ISET1:string", "ISET2:string", "ISET3:string"}));
    } else {
        rules = "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,ITEM4\n";
        for (int id = 1; id <= kRulesPerBatch; id++) {
            int nl = r.pick(1, 2), nr = r.pick(1, 2);
            // At most four items are needed and both item lists have at least five, so nl + nr
            // values are sure to come back and the split below stays in range. The two sides never
            // share an item.
            auto all = r.distinct(items, nl + nr);
            brute::AssocRule rule;
            rule.id = id;
            // The sides are copied before all is padded with blanks, which would otherwise end up
            // in rhs. With nl = 2, nr = 1 and C, A, E, the left side is C, A, the right side E,
            // and the row ends in C,A,E,.
            rule.lhs.assign(all.begin(), all.begin() + nl);
            rule.rhs.assign(all.begin() + nl, all.end());
            while (all.size() < 4) all.push_back("");
            rules += std::to_string(id) + "," + std::to_string(nl) + "," + std::to_string(nr) +
                     ",5,50,1.5,10," + join(all, ",") + "\n";
            assoc.push_back(rule);
        }
        host.write_file("rules.schema.json",
                        schema({"RULEID:integer", "LHS:integer", "RHS:integer", "COUNT:integer", "CONF:number",
                                "LIFT:number", "SUPPORT:number", "ITEM1:string", "ITEM2:string", "ITEM3:string",
                                "ITEM4:string"}));
    }
    host.write_file("rules.csv", rules);

    // From here the program repeats in text what o holds for the reference, including the size
    // limits for even seeds.
    std::string program = "proc cartrec data=tx out=scored";
    if (batch.seed % 2 == 0) program += " minsz=2 maxsz=5";
    if (batch.no_rhs) program += " no_rhs";
    if (batch.include_all) program += " include all_cust";
    program += "; id cust; target item; rules data=rules;";
    if (batch.sequence) {
        program += " sequence t same=" + std::to_string((int)o.same);
        // WINDOW is left out when unlimited, so that the default is tested as well.
        if (o.window < 2147483647.0) program += " window=" + std::to_string((int)o.window);
        program += ";";
    } else if (batch.seed % 2 == 0) {
        /* Baskets in observation order with repeated items. */
        program += " sequence t;";
    }
    if (batch.hierarchy) {
        std::string dim = "child,parent\n";
        for (const auto &[c, p] : kHierarchy) dim += c + "," + p + "\n";
        host.write_file("dim.csv", dim);
        host.write_file("dim.schema.json", schema({"child:string", "parent:string"}));
        program += " dimension data=dim child=child parent=parent;";
    }
    program += " run;";

    auto run = host.run(program);
    ASSERT_EQ(run.steps.size(), 1u);
    ASSERT_EQ(run.steps[0].end_code, 0) << run.log;
    std::vector<std::string> order;
    auto rows = read_rows(host.read_file("scored.csv"), &order);

    const brute::Hierarchy none;
    const brute::Hierarchy &h = batch.hierarchy ? kHierarchy : none;
    int bad = 0;
    std::set<std::string> seen;
    // insert reports false for a customer seen before, which means other rows came between its
    // own.
    for (const auto &c : order) EXPECT_TRUE(seen.insert(c).second) << "rows of customer " << c << " are split";
    // Goes through the customers rather than the rows, so one that should have rows but got none
    // is also compared, with an empty list.
    for (const auto &c : customers) {
        auto want = batch.sequence ? brute::score_sequence(c, seq, h, o) : brute::score_association(c, assoc, h, o);
        auto got = rows.count(c.id) ? rows[c.id] : std::vector<double>{};
        // bad is raised only on a mismatch, and the first five are printed in full; the check
        // after the loop still reports the total.
        if (!same_ids(got, want) && bad++ < 5)
            ADD_FAILURE() << batch_name(batch) << " same " << o.same << " window " << o.window << ": customer "
                          << c.id << " with" << history_text(c) << ": CARTREC wrote" << ids_text(got)
                          << ", the reference" << ids_text(want) << "\nrules:\n" << rules;
    }
    EXPECT_EQ(bad, 0);
}

std::vector<Batch> batches()
{
    std::vector<Batch> out;
    // Two kinds, eight flag combinations and two seeds make 32 batches, and seeds 1 and 2 cover
    // both parities.
    for (int sequence = 0; sequence < 2; sequence++)
        for (int bits = 0; bits < 8; bits++)
            for (uint32_t seed = 1; seed <= 2u; seed++)
                out.push_back({sequence == 1, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, seed});
    return out;
}

std::string batch_test_name(const ::testing::TestParamInfo<Batch> &info)
{
    std::string s = batch_name(info.param);
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique; the kind, flags and seed in the text keep them so. The cast is needed because
    // isalnum is undefined for negative char values.
    for (char &ch : s)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Batches, Differential, ::testing::ValuesIn(batches()), batch_test_name);

}  // namespace
