/*
** CARTREC TOP= BY= against the reference ranking (tests/brute): random small cases of
** association and sequence rules, with ties and missing measures, right sides of up to
** three items partly owned, NORM, a hierarchy, numeric items and numeric rule items
** beside character ones. Every batch is run whole at THREADS=1 and its rows compared,
** customer by customer and in rank order, with the reference; the same batch cut into
** parts (PARTBYTES=1) and read from an SQLite table must write the same bytes.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brute/brute_scorer.h"
#include "brute/random_case.h"
#include "support/test_host.h"

namespace {

// Draws one random batch and keeps it in two forms: plain structures for the reference scorer, and
// CSV text with schemas for the engine. A single random stream supplies all the draws in a fixed
// order, so an added or moved draw changes everything drawn after it. The first run's output is
// split by customer and compared as text with the reference rows. That same output then becomes
// the yardstick for the run in parts and the run from SQLite, so those two need no second look at
// the reference.
constexpr int kCustomers = 300;
// The RULEIDs are the multiples of 10 from 10 to 250.
constexpr int kRules = 25;

// One test parameter. The seed feeds the random stream and, for numeric items, also decides
// whether the rules hold them as texts.
struct Batch {
    bool sequence = false;
    bool hierarchy = false;
    bool norm = false;
    bool numeric = false;     /* items are numbers: TARGET numeric                       */
    uint32_t seed = 1;
};

// Gives names such as sequence_hierarchy_norm_seed2. They serve as test names too, so they may
// hold only letters, digits and underscores.
std::string batch_name(const Batch &b)
{
    return std::string(b.sequence ? "sequence" : "association") + (b.hierarchy ? "_hierarchy" : "") +
           (b.norm ? "_norm" : "") + (b.numeric ? "_numeric" : "") + "_seed" + std::to_string(b.seed);
}

// gtest finds this function by its name and the argument's type, and uses it to print the
// parameter instead of its raw bytes.
void PrintTo(const Batch &b, std::ostream *os) { *os << batch_name(b); }

/* Leaves are bought; P, Q and G come through the hierarchy only; Z is in no rule. */
const brute::Hierarchy kHierarchy = {{"A", "P"}, {"B", "P"}, {"C", "Q"}, {"D", "Q"}, {"P", "G"}, {"Q", "G"}};

using Random = brute::CaseRandom;

/* How an item is written: under NORM with blanks before it and in either case, which
   the engine must see as the item itself. */
std::string spelled(Random &r, const std::string &item, bool norm)
{
    // Without NORM the item is returned before anything is drawn from the random stream.
    if (!norm) return item;
    std::string s = item;
    if (r.pick(0, 1)) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return std::string((size_t)r.pick(0, 2), ' ') + s;
}

/* A measure from few values, so that ties are common; "" is a missing value. */
std::string measure(Random &r, const std::vector<std::string> &values)
{
    return r.pick(0, 5) == 0 ? "" : r.any(values);
}

// std::stod throws on an empty string, so a missing measure becomes NaN here; shown turns it back
// into an empty text.
double number_or_nan(const std::string &s) { return s.empty() ? NAN : std::stod(s); }

// Builds a table schema from "name:type" entries. "item:string" becomes a field with the name
// item, the type string and a maxLength of 16; other types get no constraint.
std::string schema(const std::vector<std::string> &fields)
{
    std::string s = "{\"fields\": [";
    for (size_t i = 0; i < fields.size(); i++) {
        auto colon = fields[i].find(':');
        std::string name = fields[i].substr(0, colon), type = fields[i].substr(colon + 1);
        // The std::string is needed because two character pointers can't be added.
        s += (i ? ", " : "") + std::string("{\"name\": \"") + name + "\", \"type\": \"" + type + "\"";
        if (type == "string") s += ", \"constraints\": {\"maxLength\": 16}";
        s += "}";
    }
    return s + "]}\n";
}

// Empty elements keep their separators, so {"A", "", ""} joined with "," gives "A,,", and a row
// keeps all its columns.
std::string join(const std::vector<std::string> &v, const std::string &sep)
{
    std::string s;
    for (size_t i = 0; i < v.size(); i++) s += (i ? sep : "") + v[i];
    return s;
}

/* The text of a measure as the reference holds it, to compare with OUT='s. */
std::string shown(double v)
{
    if (std::isnan(v)) return "";
    // The default stream format drops trailing zeros, so 40.0 gives "40" and 62.5 gives "62.5".
    std::ostringstream s;
    s << v;
    return s.str();
}

/* The rows the reference writes for a customer, as OUT= shows them after the ID:
   item, RANK, RULEID, CONF, LIFT, SUPPORT. */
std::vector<std::string> reference_rows(const std::vector<brute::Recommendation> &recs)
{
    std::vector<std::string> rows;
    // Only rows that come from a rule count in the rank. A row whose rule_id is NaN has RANK and
    // RULEID empty and doesn't move the counter. Item A from rule 30 with CONF 50, LIFT 2 and no
    // SUPPORT, placed first, gives "A,1,30,50,2,".
    int rank = 0;
    for (const auto &r : recs) {
        bool none = std::isnan(r.rule_id);
        rows.push_back(r.item + "," + (none ? "" : std::to_string(++rank)) + "," + shown(r.rule_id) + "," +
                       shown(r.m.conf) + "," + shown(r.m.lift) + "," + shown(r.m.support));
    }
    return rows;
}

// There is a single ID variable, so the first comma ends the key: "7,A,1,30,50,2,5" goes to
// customer 7 as "A,1,30,50,2,5". The rows keep their order in the file, which makes the later
// comparison cover the rank order as well.
std::map<std::string, std::vector<std::string>> rows_by_customer(const std::string &out)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        auto comma = line.find(',');
        rows[line.substr(0, comma)].push_back(line.substr(comma + 1));
    }
    return rows;
}

/* A small SQLite database holding the transactions as table tx. */
void write_sqlite(const std::string &path, const std::vector<brute::Customer> &cs,
                  const std::vector<std::vector<std::string>> &written, bool numeric)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = std::string("CREATE TABLE tx (cust INTEGER, item ") + (numeric ? "INTEGER" : "TEXT") +
                      ", t REAL); BEGIN;";
    // written[c][i] is the spelling of cs[c].events[i], so both must have the same shape. The rows
    // go in by customer, in the order of tx.csv. Quoting without escapes is enough for items made
    // of letters and blanks.
    for (size_t c = 0; c < cs.size(); c++)
        for (size_t i = 0; i < cs[c].events.size(); i++)
            sql += "INSERT INTO tx VALUES (" + cs[c].id + ", " +
                   (numeric ? written[c][i] : "'" + written[c][i] + "'") + ", " +
                   std::to_string((int)cs[c].events[i].time) + ");";
    sql += "COMMIT;";
    char *msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_close(db);
}

class RankingDifferential : public ::testing::TestWithParam<Batch> {};

TEST_P(RankingDifferential, RowsMatchTheReferenceWholeInPartsAndFromSqlite)
{
    const Batch &b = GetParam();
    // The flags add a different number from 0 to 15 for each combination, so batches with the same
    // seed still draw different data. Sequence with NORM at seed 2 starts from 209458 + 1 + 4 =
    // 209463.
    Random r(b.seed * 104729u + (b.sequence ? 1u : 0u) + (b.hierarchy ? 2u : 0u) + (b.norm ? 4u : 0u) +
             (b.numeric ? 8u : 0u));
    zyn::test::TestHost host;
    /* Numeric items are the numbers 1 to 6; the rules hold them as numbers or, every
       other seed, as texts (matched by the text of the number). */
    std::vector<std::string> leaves = b.numeric ? std::vector<std::string>{"1", "2", "3", "4", "5", "16"}
                                                : std::vector<std::string>{"A", "B", "C", "D", "E", "Z"};
    // The items rules are drawn from. The sixth leaf, Z or 16, is left out, so customers can hold
    // an item that no rule names.
    std::vector<std::string> items = b.numeric ? std::vector<std::string>{"1", "2", "3", "4", "5"}
                                               : std::vector<std::string>{"A", "B", "C", "D", "E"};
    // The hierarchy's upper levels are added to the rule items only; customers still buy leaves.
    if (b.hierarchy) items.insert(items.end(), {"P", "Q", "G"});
    bool rule_texts = b.numeric && b.seed % 2 == 0;

    brute::Options o;
    o.include_all = r.pick(0, 1) == 1;
    brute::RankOptions k;
    // An index into kBy below: 0 is conf, 1 is lift and 2 is support.
    k.by = r.pick(0, 2);
    int top_choice = r.pick(0, 3);
    // Choice 0 stands for TOP=all: the reference gets the largest int as its limit, while the
    // statement says "all".
    k.top = top_choice == 0 ? 2147483647 : top_choice;

    std::vector<brute::Customer> customers;
    std::vector<std::vector<std::string>> written;
    std::string tx = "cust,item,t\n";
    for (int c = 1; c <= kCustomers; c++) {
        brute::Customer cust;
        // The IDs run from 1 without gaps, which lets the failure message find a customer's
        // spellings at ID - 1.
        cust.id = std::to_string(c);
        written.emplace_back();
        int n = r.pick(1, b.sequence ? 6 : 4);
        for (int i = 0; i < n; i++) {
            // Each item is drawn on its own, so a customer can buy the same one more than once.
            std::string item = r.any(leaves);
            // The reference gets the plain item, and the spelled one goes to the files. The times
            // are whole numbers, so the casts to int lose nothing.
            cust.events.push_back({item, (double)r.pick(0, 9)});
            written.back().push_back(spelled(r, item, b.norm));
            tx += cust.id + "," + written.back().back() + "," + std::to_string((int)cust.events.back().time) + "\n";
        }
        customers.push_back(cust);
    }
    host.write_file("tx.csv", tx);
    host.write_file("tx.schema.json",
                    schema({"cust:integer", std::string("item:") + (b.numeric ? "integer" : "string"), "t:number"}));

    /* RULEIDs in shuffled order, so that RULES order and RULEID order differ. */
    std::vector<int> ids;
    for (int i = 1; i <= kRules; i++) ids.push_back(10 * i);
    std::shuffle(ids.begin(), ids.end(), r.engine());
    // Entry i belongs to rule i of assoc or seq, so exactly one must be added for each rule, in
    // the same order.
    std::vector<brute::Measures> measures;
    std::vector<brute::AssocRule> assoc;
    std::vector<brute::SeqRule> seq;
    // Used by association rules only; the item sets of sequence rules are strings in all batches.
    std::string item_type = b.numeric && !rule_texts ? "integer" : "string";
    std::string rules;
    for (int i = 0; i < kRules; i++) {
        std::string conf = measure(r, {"40", "50", "62.5"}), lift = measure(r, {"1.5", "2"}),
                    support = measure(r, {"5", "10"});
        measures.push_back({number_or_nan(conf), number_or_nan(lift), number_or_nan(support)});
        if (b.sequence) {
            brute::SeqRule rule;
            rule.id = ids[(size_t)i];
            int n = r.pick(1, 3);
            std::vector<std::string> sets;
            for (int e = 0; e < n; e++) {
                // Only the last set may have three items; the sets before it have one or two.
                // Items differ within a set but may come back in another set.
                rule.elements.push_back(r.distinct(items, e + 1 == n ? r.pick(1, 3) : r.pick(1, 2)));
                sets.push_back(join(rule.elements.back(), " & "));
            }
            while (sets.size() < 3) sets.push_back("");
            // The columns follow the header added after the loop. Rule 70 with two sets can give
            // "70,2,5,50,10,1.5,A,B & C,", its unused third set left empty.
            rules += std::to_string(ids[(size_t)i]) + "," + std::to_string(n) + ",5," + conf + "," + support + "," +
                     (i % 3 == 0 ? lift : std::string("")) + "," + join(sets, ",") + "\n";
            // LIFT is written for every third rule only, so the reference's copy has to be emptied
            // for the others as well.
            if (i % 3 != 0) measures.back().lift = NAN;
            seq.push_back(rule);
        } else {
            // Both sides are cut from one draw of distinct items, so they never share one. The
            // largest rule takes 2 + 3 = 5 items, which is as many as the ITEM columns and as the
            // shortest item list.
            int nl = r.pick(1, 2), nr = r.pick(1, 3);
            auto all = r.distinct(items, nl + nr);
            brute::AssocRule rule;
            rule.id = ids[(size_t)i];
            // With nl = 2, {A, P, C} becomes the left side {A, P} and the right side {C}.
            rule.lhs.assign(all.begin(), all.begin() + nl);
            rule.rhs.assign(all.begin() + nl, all.end());
            std::vector<std::string> cells;
            // Under NORM the rule's cells are respelled too, while rule.lhs and rule.rhs keep the
            // plain items.
            for (const auto &x : all) cells.push_back(b.norm ? spelled(r, x, true) : x);
            while (cells.size() < 5) cells.push_back("");
            rules += std::to_string(ids[(size_t)i]) + "," + std::to_string(nl) + "," +
                     std::to_string((int)rule.rhs.size()) + ",5," + conf + "," + lift + "," + support + "," +
                     join(cells, ",") + "\n";
            assoc.push_back(rule);
        }
    }
    if (b.sequence) {
        // The names must follow the order in which the loop wrote the values. SUPPORT comes before
        // LIFT here, unlike in the association table.
        rules = "RULEID,NITEMS,COUNT,CONF,SUPPORT,LIFT,ISET1,ISET2,ISET3\n" + rules;
        host.write_file("rules.schema.json",
                        schema({"RULEID:integer", "NITEMS:integer", "COUNT:integer", "CONF:number", "SUPPORT:number",
                                "LIFT:number", "ISET1:string", "ISET2:string", "ISET3:string"}));
    } else {
        rules = "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,ITEM4,ITEM5\n" + rules;
        host.write_file("rules.schema.json",
                        schema({"RULEID:integer", "LHS:integer", "RHS:integer", "COUNT:integer", "CONF:number",
                                "LIFT:number", "SUPPORT:number", "ITEM1:" + item_type, "ITEM2:" + item_type,
                                "ITEM3:" + item_type, "ITEM4:" + item_type, "ITEM5:" + item_type}));
    }
    host.write_file("rules.csv", rules);

    static const char *const kBy[] = {"conf", "lift", "support"};
    // The text starts after the DATA= option, so all three runs share it and differ only in their
    // input and settings.
    std::string statement = std::string(" out=recs top=") + (top_choice == 0 ? "all" : std::to_string(k.top)) +
                            " by=" + kBy[k.by] + (o.include_all ? " include all_cust" : "") +
                            (b.norm ? " norm" : "") + "; id cust; target item; rules data=rules;";
    if (b.sequence) statement += " sequence t;";
    if (b.hierarchy) {
        std::string dim = "child,parent\n";
        for (const auto &[c, p] : kHierarchy) dim += c + "," + p + "\n";
        host.write_file("dim.csv", dim);
        host.write_file("dim.schema.json", schema({"child:string", "parent:string"}));
        statement += " dimension data=dim child=child parent=parent;";
    }
    statement += " run;";

    auto whole = host.run("proc cartrec data=tx" + statement, {{"THREADS", "1"}});
    // The size is asserted first because the next line indexes steps directly.
    ASSERT_EQ(whole.steps.size(), 1u);
    ASSERT_EQ(whole.steps[0].end_code, 0) << whole.log;
    // Each run writes recs.csv again, so this output is kept before the next one replaces it.
    std::string out = host.read_file("recs.csv");
    auto rows = rows_by_customer(out);

    const brute::Hierarchy none;
    // The reference sees the hierarchy only when the statement also names it.
    const brute::Hierarchy &h = b.hierarchy ? kHierarchy : none;
    int bad = 0;
    for (const auto &c : customers) {
        /* The reference holds every item as NORM makes it (upper case, no blanks). */
        auto want = reference_rows(b.sequence ? brute::recommend_sequence(c, seq, measures, h, o, k)
                                              : brute::recommend_association(c, assoc, measures, h, o, k));
        auto got = rows.count(c.id) ? rows[c.id] : std::vector<std::string>{};
        // Vector equality asks for the same rows, in the same order and with the same text. Every
        // differing customer is counted, but only the first three are printed in full.
        if (got != want && bad++ < 3) {
            std::string history;
            for (size_t i = 0; i < c.events.size(); i++)
                history += " '" + written[std::stoul(c.id) - 1][i] + "'@" + std::to_string((int)c.events[i].time);
            ADD_FAILURE() << batch_name(b) << " top " << k.top << " by " << kBy[k.by] << ": customer " << c.id
                          << " with" << history << "\nCARTREC:\n  " << join(got, "\n  ") << "\nreference:\n  "
                          << join(want, "\n  ") << "\nrules:\n" << rules;
        }
    }
    EXPECT_EQ(bad, 0);

    // The same statement and files run again with other settings, so a difference can only come
    // from how the step reads and merges its input.
    auto parts = host.run("proc cartrec data=tx" + statement, {{"THREADS", "3"}, {"PARTBYTES", "1"}});
    ASSERT_EQ(parts.steps.at(0).end_code, 0) << parts.log;
    EXPECT_EQ(host.read_file("recs.csv"), out) << "in parts";
    // The log must not show that the input was cut.
    EXPECT_EQ(parts.log, whole.log);

    // write_sqlite closes its connection before the library is added, so the step opens a finished
    // table. It holds the same spellings as tx.csv.
    write_sqlite(host.path("shop.sqlite"), customers, written, b.numeric);
    host.add_library("SHOP", host.path("shop.sqlite"));
    auto db = host.run("proc cartrec data=shop.tx" + statement, {{"THREADS", "2"}, {"PARTBYTES", "1"}});
    ASSERT_EQ(db.steps.at(0).end_code, 0) << db.log;
    // Only the rows are compared here, not the log.
    EXPECT_EQ(host.read_file("recs.csv"), out) << "from SQLite";
}

// Two kinds of rules, two seeds and five settings make 20 batches. Numeric items are never joined
// with the hierarchy, whose members are letters. Seeds 1 and 2 cover numeric rule items held as
// numbers and as texts.
std::vector<Batch> batches()
{
    std::vector<Batch> out;
    for (int sequence = 0; sequence < 2; sequence++)
        for (uint32_t seed = 1; seed <= 2u; seed++) {
            out.push_back({sequence == 1, false, false, false, seed});
            out.push_back({sequence == 1, true, false, false, seed});
            out.push_back({sequence == 1, false, true, false, seed});
            out.push_back({sequence == 1, true, true, false, seed});
            out.push_back({sequence == 1, false, false, true, seed});
        }
    return out;
}

std::string batch_test_name(const ::testing::TestParamInfo<Batch> &info) { return batch_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Batches, RankingDifferential, ::testing::ValuesIn(batches()), batch_test_name);

}  // namespace
