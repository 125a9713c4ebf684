// Rule loading: item numbers, the sorted key part, arrow items, sequence itemsets, the
// right-justified numeric target, the rule limit, and the orderly stops for counts the
// data set cannot satisfy.
#include <gtest/gtest.h>

#include "rules_load_support.h"

namespace {

using rules_test::csv;
using rules_test::items;
using rules_test::load;
using rules_test::Loaded;
using rules_test::LoadOptions;

// The number of ITEM or ISET columns at the end of each header is the ceiling the count tests run
// into: 3 for L1, 2 for L2, 4 for L3 and 2 for L4. A row built on one of these has to follow its
// column order, so changing a header means changing the rows of the tests that use it.
const std::string L1 = "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3";
const std::string L2 = "SETID,COUNT,SIZE,SUPPORT,CONF,ITEM1,ITEM2";
const std::string L3 = "RULEID,SET_SIZE,CONF,COUNT,EXP_CONF,_LHAND,_RHAND,SUPPORT,ITEM1,ITEM2,ITEM3,ITEM4";
const std::string L4 = "RULEID,NITEMS,CONF,COUNT,SUPPORT,ISET1,ISET2";

// Plain substring search over the whole log, so an expected message may be cut short; it says
// nothing about order or how often the text occurs.
bool has(const Loaded &r, const std::string &text) { return r.log.find(text) != std::string::npos; }

class LoadTest : public zyn::test::HostTest {};

TEST_F(LoadTest, CountedSidesSortTheKeyPartOnly)
{
    // Items are numbered as they are first met, so A is 0 and B is 1 from the first row and C
    // becomes 2 in the second. The second row lists them as 2, 1, 0, the reverse of number order,
    // so that sorting is visible in the result.
    std::string data = csv(L1, {"1,1,1,5,0.5,1.2,0.1,A,B,", "2,2,1,5,0.5,1.2,0.1,C,B,A"});
    for (int no_rhs : {0, 1}) {
        LoadOptions o;
        o.no_rhs = no_rhs;
        Loaded r = load(host, data, o);
        SCOPED_TRACE(no_rhs ? "NO_RHS" : "without NO_RHS");
        ASSERT_EQ(r.end_code, -1) << r.log;
        EXPECT_EQ(r.format, FORMAT_COUNTED);
        EXPECT_EQ(r.dict, items({"A", "B", "C"}));
        // ASSERT, because the lines below index into rules; a failure leaves the whole test, not
        // just this pass of the loop.
        ASSERT_EQ(r.rules.size(), 2u);
        EXPECT_EQ(r.rules[0].items, items({"A", "B"}));
        EXPECT_EQ(r.rules[0].id, 1);
        EXPECT_EQ(r.rules[1].n_lhs, 2);
        EXPECT_EQ(r.rules[1].n_rhs, 1);
        // Without NO_RHS all of 2, 1, 0 are sorted; with it the left side 2, 1 only.
        EXPECT_EQ(r.rules[1].items, no_rhs ? items({"B", "C", "A"}) : items({"A", "B", "C"}));
        // Items are both sides together: 1 + 1 = 2 for the first rule and 2 + 1 = 3 for the
        // second. The lhs bounds below count the left side alone, and neither pair depends on
        // NO_RHS.
        EXPECT_EQ(r.min_items, 2);
        EXPECT_EQ(r.max_items, 3);
        EXPECT_EQ(r.min_lhs, 1);
        EXPECT_EQ(r.max_lhs, 2);
    }
}

TEST_F(LoadTest, CountsComeFromCountVariablesNotValues)
{
    // A blank value inside the counts is the empty item (one key for any width); values
    // beyond the counts are not read; fractional counts are truncated.
    Loaded r = load(host, csv(L1, {"1,1,1,5,0.5,1.2,0.1,a,,zzz", "2,1.9,0.5,5,0.5,1.2,0.1,\"   \",yyy,",
                                   "3,0,2,5,0.5,1.2,0.1,,a,"}));
    ASSERT_EQ(r.end_code, -1) << r.log;
    // The blank of the second row and the empty fields of the first and third rows share one
    // entry, number 1 after "a". Neither "zzz" nor "yyy" appears, since both lie beyond their
    // row's counts.
    EXPECT_EQ(r.dict, items({"a", ""}));
    ASSERT_EQ(r.rules.size(), 3u);
    EXPECT_EQ(r.rules[0].items, items({"a", ""}));
    // 1.9 is cut to 1 and 0.5 to 0, which leaves one left item and an empty right side. This rule
    // is also the one that sets min_items to 1.
    EXPECT_EQ(r.rules[1].n_lhs, 1);
    EXPECT_EQ(r.rules[1].n_rhs, 0);
    EXPECT_EQ(r.rules[1].items, items({""}));
    EXPECT_EQ(r.rules[2].n_lhs, 0);
    EXPECT_EQ(r.min_lhs, 0);
    EXPECT_EQ(r.min_items, 1);
    EXPECT_EQ(r.max_items, 2);
}

TEST_F(LoadTest, RuleLimit)
{
    // Each row brings one new item, i1 to i10, and the shared item j, so the dictionary size tells
    // how many rows were looked up: three rows give i1, j, i2 and i3, which is 4.
    std::vector<std::string> rows;
    for (int i = 1; i <= 10; i++)
        rows.push_back(std::to_string(i) + ",1,1,5,0.5,1.2,0.1,i" + std::to_string(i) + ",j,");
    LoadOptions o;
    o.max_rules = 3;
    Loaded r = load(host, csv(L1, rows), o);
    ASSERT_EQ(r.rules.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(r.rules[(size_t)i].id, i + 1);
    EXPECT_EQ(r.dict.size(), 4u) << "nothing after the third rule is looked up";
    o.max_rules = 0;   // no limit: the observation count
    EXPECT_EQ(load(host, csv(L1, rows), o).rule_count, 10);
    // A negative limit behaves like 0, so the full ten rules load.
    o.max_rules = -5;
    EXPECT_EQ(load(host, csv(L1, rows), o).rule_count, 10);
}

TEST_F(LoadTest, EmptyDataSetLoadsNothingAndRecognisesNothing)
{
    // Even a data set that recognition would reject: the empty one is not looked at.
    for (const std::string &header : {L1, std::string("A,B")}) {
        Loaded r = load(host, csv(header, {}));
        EXPECT_EQ(r.end_code, -1) << r.log;
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.rule_count, 0);
        EXPECT_EQ(r.format, 0);
        // The rule list is not even started for an empty data set, so code that walks it has to
        // accept a null rs.rules.
        EXPECT_FALSE(r.has_sentinel);
        EXPECT_EQ(r.log.find("RULES"), std::string::npos) << r.log;
    }
}

TEST_F(LoadTest, ItemsetsOnly)
{
    // The items are given as b, a on purpose: b is met first and gets number 0, so number order
    // keeps b before a where alphabetical order would swap them.
    Loaded r = load(host, csv(L2, {"7,5,2,0.1,0.5,b,a", "8,5,1,0.1,0.5,c,"}));
    ASSERT_EQ(r.rules.size(), 2u);
    EXPECT_EQ(r.rules[0].items, items({"b", "a"}));
    EXPECT_EQ(r.rules[0].id, 7);
    EXPECT_EQ(r.rules[1].items, items({"c"}));
    EXPECT_EQ(r.rules[1].n_rhs, 0);
}

TEST_F(LoadTest, ArrowSplitsTheSides)
{
    // SET_SIZE + 1 item variables are read, the extra one being for the arrow: SET_SIZE 2 reads A,
    // ==> and B. The arrow that splits the sides gets no dictionary entry, but a second one does.
    // Without an arrow the last variable is looked up and then dropped, so in the fourth case C is
    // in dict but not in items, and in the last case the same happens to >>.
    struct Case {
        const char *what, *row;
        int n_lhs, n_rhs;
        std::vector<std::string> items;
        std::vector<std::string> dict;
    } cases[] = {
        {"==> in the middle", "1,2,0.5,5,0.4,l,r,0.1,A,==>,B,", 1, 1, items({"A", "B"}), items({"A", "B"})},
        {"lone > first", "1,2,0.5,5,0.4,l,r,0.1,>,B,A,", 0, 2, items({"B", "A"}), items({"B", "A"})},
        {"=> last", "1,2,0.5,5,0.4,l,r,0.1,B,A,=>,", 2, 0, items({"B", "A"}), items({"B", "A"})},
        {"no arrow: the last item is dropped", "1,2,0.5,5,0.4,l,r,0.1,A,B,C,", 2, 0, items({"A", "B"}),
         items({"A", "B", "C"})},
        {"a second arrow is an item", "1,3,0.5,5,0.4,l,r,0.1,A,=>,B,=>", 1, 2, items({"A", "B", "=>"}),
         items({"A", "B", "=>"})},
        {"not arrows", "1,3,0.5,5,0.4,l,r,0.1,=>x,\" =>\",=,>>", 3, 0, items({"=>x", " =>", "="}),
         items({"=>x", " =>", "=", ">>"})},
    };
    for (const Case &c : cases) {
        Loaded r = load(host, csv(L3, {c.row}));
        SCOPED_TRACE(c.what);
        ASSERT_EQ(r.rules.size(), 1u) << r.log;
        EXPECT_EQ(r.rules[0].n_lhs, c.n_lhs);
        EXPECT_EQ(r.rules[0].n_rhs, c.n_rhs);
        // An item's place in dict is its number, so comparing the positions that find returns
        // gives the loader's order. The sort runs over both sides together, which fits because
        // NO_RHS is left off here.
        std::vector<std::string> want = c.items;   // both sides are sorted by item number
        std::sort(want.begin(), want.end(), [&](const std::string &x, const std::string &y) {
            return std::find(c.dict.begin(), c.dict.end(), x) < std::find(c.dict.begin(), c.dict.end(), y);
        });
        EXPECT_EQ(r.rules[0].items, want);
        EXPECT_EQ(r.dict, c.dict);
    }
}

TEST_F(LoadTest, OneItemSetsAreSkippedAndNotCounted)
{
    // With a limit of 1, the second observation can load only if the skipped first one does not
    // use up the limit.
    LoadOptions o;
    o.max_rules = 1;
    Loaded r = load(host, csv(L3, {"1,1,0.5,5,0.4,l,r,0.1,X,,,", "2,2,0.5,5,0.4,l,r,0.1,A,==>,B,"}), o);
    ASSERT_EQ(r.rules.size(), 1u) << r.log;
    EXPECT_EQ(r.rules[0].id, 2);
    EXPECT_EQ(r.dict, items({"A", "B"})) << "the skipped observation's items are not looked up";
}

TEST_F(LoadTest, SequenceItemsetsKeepTextOrder)
{
    Loaded r = load(host, csv(L4, {"1,2,0.5,5,0.1,B & A,C", "2,2,0.5,5,0.1,,D", "3,1,0.5,5,0.1,A & A,zz"}));
    ASSERT_EQ(r.end_code, -1) << r.log;
    EXPECT_EQ(r.format, FORMAT_SEQUENCE);
    ASSERT_EQ(r.rules.size(), 3u);
    // Each itemset is followed by its own closer, -1, and its items stay in the order of the text,
    // although A and B could be sorted.
    EXPECT_EQ(r.rules[0].items, items({"B", "A", "-1", "C", "-1"}));
    // For a sequence rule n_lhs counts slots, closers included: three items and two closers make
    // 5. That is why load() copies n_lhs entries alone for this format and does not add n_rhs.
    EXPECT_EQ(r.rules[0].n_lhs, 5);
    EXPECT_EQ(r.rules[0].n_rhs, 2);
    EXPECT_EQ(r.rules[1].items, items({"-1", "D", "-1"})) << "an empty itemset is its closer alone";
    // A repeated item within an itemset is kept twice. The second field, zz, lies beyond NITEMS =
    // 1 and so is missing from the dictionary below.
    EXPECT_EQ(r.rules[2].items, items({"A", "A", "-1"}));
    EXPECT_EQ(r.dict, items({"B", "A", "C", "D"}));
    // These bounds count itemsets, not items: the rows have 2, 2 and 1. The first rule holds three
    // items, yet max_items is 2.
    EXPECT_EQ(r.min_items, 1);
    EXPECT_EQ(r.max_items, 2);
    EXPECT_EQ(r.min_lhs, 2) << "g = 2 is the starting bound, below every rule's slots";
    EXPECT_EQ(r.max_lhs, 5);
}

// Beside a numeric TARGET a sequence item's leading blanks do not count: "12" and "  12"
// are the item 12, keyed by the number's own text as every numeric value is.
TEST_F(LoadTest, NumericTargetTakesSequenceItemsByTheirOwnText)
{
    LoadOptions o;
    // The text abcdefghij has ten characters, more than this width of 8, and must still come
    // through whole.
    o.target_width = 8;
    Loaded r = load(host, csv(L4, {"1,2,0.5,5,0.1,12 & abcdefghij,x", "2,1,0.5,5,0.1,  12,"}), o);
    ASSERT_EQ(r.rules.size(), 2u) << r.log;
    EXPECT_EQ(r.rules[0].items, items({"12", "abcdefghij", "-1", "x", "-1"}));
    EXPECT_EQ(r.rules[1].items, items({"12", "-1"}));
}

// Counts that would read outside the item variables or the item number array, and
// counts that are no numbers of items, end the run naming the observation.
TEST_F(LoadTest, UnsatisfiableCountsStopTheRun)
{
    // 200 items joined by " & " need 201 slots with the closer, one more than a sequence rule may
    // hold.
    std::string seq200;
    for (int i = 0; i < 200; i++) seq200 += i == 0 ? "a" : " & a";
    // Several cases put a good row first, so that the observation number in the message is tested
    // too. LHS = -2 with RHS = 3 gives a harmless-looking sum of 1, which shows that each count is
    // checked by itself. An empty itemset is allowed beside a filled one, but two empty ones leave
    // only closers and count as a rule without items.
    struct Case {
        std::string header;
        std::vector<std::string> rows;
        const char *message;
    } cases[] = {
        {L1, {"1,1,1,5,0.5,1.2,0.1,A,B,", "2,2,2,5,0.5,1.2,0.1,A,B,C"},
         "ERROR: RULES observation 2: LHS + RHS = 4 asks for more item variables than the 3 the data set has."},
        {L2, {"7,5,3,0.1,0.5,b,a"}, "ERROR: RULES observation 1: SIZE = 3 asks for more item variables than the 2"},
        {L3, {"1,4,0.5,5,0.4,l,r,0.1,A,=>,B,C"},
         "ERROR: RULES observation 1: SET_SIZE + 1 = 5 asks for more item variables than the 4 the data set has."},
        {L4, {"1,3,0.5,5,0.1,a,b"}, "ERROR: RULES observation 1: NITEMS = 3 asks for more item variables than the 2"},
        {L4, {"1,1,0.5,5,0.1,a,b", "2,,0.5,5,0.1,a,b"}, "ERROR: RULES observation 2: NITEMS is missing."},
        {L1, {"1,1,,5,0.5,1.2,0.1,A,B,"}, "ERROR: RULES observation 1: RHS is missing."},
        {L2, {"7,5,-1,0.1,0.5,b,a"}, "ERROR: RULES observation 1: SIZE = -1 is negative."},
        {L1, {"1,-2,3,5,0.5,1.2,0.1,A,B,"}, "ERROR: RULES observation 1: LHS = -2 is negative."},
        {L3, {"1,-1,0.5,5,0.4,l,r,0.1,A,B,C,D"}, "ERROR: RULES observation 1: SET_SIZE = -1 is negative."},
        {L1, {"1,1,1000000000000,5,0.5,1.2,0.1,A,B,"}, "ERROR: RULES observation 1: LHS + RHS = 1000000000001.000000 asks"},
        /* Rules without items would be written for every customer. */
        {L1, {"1,1,1,5,0.5,1.2,0.1,A,B,", "2,0,0,5,0.5,1.2,0.1,A,B,"},
         "ERROR: RULES observation 2: the rule has no item; a rule needs at least one."},
        {L2, {"7,5,0,0.1,0.5,b,a"}, "ERROR: RULES observation 1: the rule has no item"},
        {L3, {"1,0,0.5,5,0.4,l,r,0.1,=>,B,C,D"}, "ERROR: RULES observation 1: the rule has no item"},
        {L4, {"1,0,0.5,5,0.1,a,b"}, "ERROR: RULES observation 1: the rule has no item"},
        {L4, {"1,1,0.5,5,0.1,a,b", "2,2,0.5,5,0.1,,"}, "ERROR: RULES observation 2: the rule has no item"},
        {L4, {"1,1,0.5,5,0.1," + seq200 + ",b"},
         "ERROR: RULES observation 1: NITEMS = 1 asks for more than the 200 items and separators a sequence rule "
         "may hold."},
    };
    for (const Case &c : cases) {
        Loaded r = load(host, csv(c.header, c.rows));
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.end_code, END_HOST_FAILED);
        EXPECT_TRUE(has(r, c.message)) << r.log;
    }
    // 199 items and their closer fit exactly.
    std::string seq199 = seq200.substr(4);
    // Each further item adds the four characters " & a", so cutting four from the front of seq200
    // removes exactly one item and leaves 199.
    Loaded r = load(host, csv(L4, {"1,1,0.5,5,0.1," + seq199 + ",b"}));
    EXPECT_EQ(r.end_code, -1) << r.log;
    ASSERT_EQ(r.rules.size(), 1u);
    EXPECT_EQ(r.rules[0].n_lhs, 200);
}

// Observations that load but deserve a warning: counts that are not whole numbers, a
// layout-3 rule without its arrow, rules sharing a RULEID. Each kind is one warning
// naming its first case, with a count; the rules load as before.
TEST_F(LoadTest, QuestionableRulesAreWarnedAbout)
{
    // The counts in the messages follow from the rows. In the first case 1.5 and 1.25 are the two
    // fractional values. In the second, observation 2 has its arrow in the fourth variable, but
    // only 2 + 1 = 3 are read, so it counts as having none. In the third, RULEID 5 occurs twice
    // and 4 three times, which makes 5 rules; the warning names 4, the lower number, although 5
    // comes first in the data.
    struct Case {
        std::string header;
        std::vector<std::string> rows;
        std::vector<std::string> messages;   // in order
        size_t rules;
    } cases[] = {
        {L1, {"1,1,1,5,0.5,1.2,0.1,A,B,", "2,1.5,1,5,0.5,1.2,0.1,A,B,C", "3,1,1.25,5,0.5,1.2,0.1,A,B,"},
         {"WARNING: RULES observation 2: LHS = 1.500000 is not a whole number; its whole part was used.",
          "Count values that are not whole numbers: 2."},
         3},
        {L3, {"1,2,0.5,5,0.4,l,r,0.1,A,=>,B,", "2,2,0.5,5,0.4,l,r,0.1,A,B,C,=>", "3,2,0.5,5,0.4,l,r,0.1,A,B,C,"},
         {"WARNING: RULES observation 2: no arrow item among the SET_SIZE + 1 item variables;",
          "the rule has no right side and its last item is not used. Rules like it: 2."},
         3},
        {L1, {"5,1,1,5,0.5,1.2,0.1,A,B,", "4,1,1,5,0.5,1.2,0.1,A,C,", "5,1,1,5,0.5,1.2,0.1,B,C,",
              "4,1,1,5,0.5,1.2,0.1,C,A,", "4,1,1,5,0.5,1.2,0.1,C,B,", "6,1,1,5,0.5,1.2,0.1,B,A,"},
         {"WARNING: RULEID 4 is used by more than one rule; OUT= rows cannot tell them apart.",
          "Rules that share their RULEID with another: 5."},
         6},
        {L4, {"1.5,1,0.5,5,0.1,a,", "1.5,1,0.5,5,0.1,b,"},
         {"WARNING: RULEID 1.500000 is used by more than one rule"}, 2},
    };
    for (const Case &c : cases) {
        Loaded r = load(host, csv(c.header, c.rows));
        SCOPED_TRACE(c.messages[0]);
        EXPECT_EQ(r.end_code, -1) << r.log;
        EXPECT_EQ(r.rules.size(), c.rules);
        size_t at = 0;
        for (const std::string &m : c.messages) {
            // Searching from the previous hit enforces the order of the messages. Once one is not
            // found, at is npos and the remaining searches fail as well.
            at = r.log.find(m, at);
            EXPECT_NE(at, std::string::npos) << m << "\n" << r.log;
        }
    }
    // The counterpart: whole counts and distinct RULEIDs must give no warning, otherwise the cases
    // above would prove little.
    Loaded clean = load(host, csv(L1, {"1,1,1,5,0.5,1.2,0.1,A,B,", "2,2,1,5,0.5,1.2,0.1,A,B,C"}));
    EXPECT_FALSE(has(clean, "WARNING")) << clean.log;
}

TEST_F(LoadTest, ReadErrorEndsTheRun)
{
    // The schema has to be in place before load() opens the data set. It declares LHS as a number,
    // so the text "one" in the second row cannot be read, after a first row that can.
    host.write_file("rules.schema.json", R"({"fields": [
        {"name": "RULEID", "type": "number"}, {"name": "LHS", "type": "number"},
        {"name": "RHS", "type": "number"}, {"name": "COUNT", "type": "number"},
        {"name": "CONF", "type": "number"}, {"name": "LIFT", "type": "number"},
        {"name": "SUPPORT", "type": "number"}, {"name": "ITEM1"}, {"name": "ITEM2"}]})");
    // The header is written out because the schema lists nine fields with two item variables,
    // while L1 has three.
    Loaded r = load(host, csv("RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2",
                              {"1,1,1,5,0.5,1.2,0.1,A,B", "2,one,1,5,0.5,1.2,0.1,A,B"}));
    EXPECT_EQ(r.end_code, END_HOST_FAILED);
    // The 0 is the initial value in Loaded; the step ends before the lines that copy results out.
    EXPECT_EQ(r.rule_count, 0) << "nothing is copied out when the run ends";
    EXPECT_TRUE(has(r, "ERROR:")) << r.log;
}

}  // namespace

namespace {

// Every allocation of a load and index build made to fail in turn: the run ends with
// 1016 and a line naming what was not had each time, or
// completes when the failure is absorbed (a refused arena chunk is retried smaller) or
// the count is past the last allocation.
TEST_F(LoadTest, EveryFailedAllocationEndsWithItsCode)
{
    std::string data = csv(L4, {"1,2,0.5,5,0.1,B & A,C", "2,2,0.5,5,0.1,A,C & B", "3,1,0.5,5,0.1,D,"});
    int failures = 0, completed_in_a_row = 0;
    // n selects the allocation that fails. One completed run does not prove that n is past the
    // last allocation, since the failure may have been absorbed, so the loop wants ten in a row.
    // The bound of 300 stops it if that never happens.
    for (int n = 1; n < 300 && completed_in_a_row < 10; n++) {
        LoadOptions o;
        o.build_index = true;
        o.settings["FAILALLOC"] = std::to_string(n);
        Loaded r = load(host, data, o);
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (r.end_code == -1) {
            // itemset_count starts at -1 and is set only after build_rule_index has returned, so 3
            // shows that the index build was reached and finished.
            EXPECT_EQ(r.itemset_count, 3) << r.log;
            completed_in_a_row++;
            continue;
        }
        // A failure after some completed runs means those were absorbed refusals, so the count
        // starts again.
        completed_in_a_row = 0;
        failures++;
        EXPECT_EQ(r.end_code, END_NO_MEMORY) << r.log;
        EXPECT_NE(r.log.find("ERROR: Out of memory: "), std::string::npos) << r.log;
    }
    // Tells the two ways out of the loop apart: ten completed runs, or n reaching 300.
    EXPECT_EQ(completed_in_a_row, 10) << "the load never completed";
    // Guards against FAILALLOC having no effect: then the first ten runs would complete and the
    // loop would end without having tested a single failure.
    EXPECT_GE(failures, 10) << "scratch buffers, value buffers and index tables all fail";
}

}  // namespace
