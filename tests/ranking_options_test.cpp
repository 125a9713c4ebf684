/*
** TOP= and BY= beyond the ranking itself: the options refused with their messages, the
** OUT= layout (the TARGET variable as it is, widened for longer rule items, numeric for
** a numeric TARGET), LIFT where layouts 3 and 4 have it, INCLUDE ALL_CUST without a
** rule, and DATA= grouped by GROUPBY=. Programs without TOP= are checked elsewhere to
** write what they always wrote.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "support/test_host.h"

namespace {

using zyn::test::TestHost;

// Runs the cartrec procedure on small hand-made data sets and compares the end code, the log and
// recs.csv with expected text. A test first puts its input files into a TestHost, then runs a
// program text, mostly built by program(), and looks at the end code before the output. The shared
// baskets are chosen to tell the cases apart: customer 1 already holds B, customer 2 holds A
// alone, and customer 3 holds only C, which is the left side of no rule.
const char *kTrans = "cust,item\n1,A\n1,B\n2,A\n3,C\n";
// Rule 1 is A => B & Dishwasher, rule 2 is A => C. Rule 1 leads by LIFT (2 to 1.5) and by SUPPORT
// (10 to 5), rule 2 by CONF (70 to 50), so the order of the output rows shows which measure ranked
// them.
const char *kRules =
    "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3\n"
    "1,1,2,5,50,2,10,A,B,Dishwasher\n"
    "2,1,1,5,70,1.5,5,A,C,\n";

void write_inputs(TestHost &h)
{
    h.write_file("tx.csv", kTrans);
    h.write_file("rules.csv", kRules);
}

// The options go into the PROC statement as written, so one string may hold several. ID and TARGET
// are fixed to cust and item; a test that needs others, or a SEQUENCE statement, spells out its
// program itself.
std::string program(const std::string &options, const std::string &rules = "rules")
{
    return "proc cartrec data=tx out=recs " + options + "; id cust; target item; rules data=" + rules + "; run;";
}

// The end code tells the kinds of refusal apart: 3000 for the text of the options, 1012 for a
// RULES data set that has no right sides, 1008 for variable names of DATA= that clash with the
// output.
TEST(RankingOptions, RefusedWithAMessageNamingTheOption)
{
    struct Case {
        const char *options;
        int code;
        const char *message;
    } cases[] = {
        {"top=0", 3000, "ERROR: TOP= must be a whole number of at least 1, or ALL."},
        {"top=2.5", 3000, "ERROR: TOP= must be a whole number of at least 1, or ALL."},
        {"top=2 by=count", 3000, "ERROR: BY= names the measure that ranks the recommendations: CONF, LIFT or SUPPORT."},
        {"top=2 by=conf by=lift", 3000, "ERROR: BY= is given with more than one measure"},
        {"by=lift", 3000, "ERROR: BY= ranks the recommendations of TOP=; give TOP= with it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        // With a fresh host for each case, a recs.csv found after the run could only have been
        // written by the refused run itself.
        TestHost h;
        write_inputs(h);
        auto r = h.run(program(c.options));
        EXPECT_EQ(r.steps.at(0).end_code, c.code);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_FALSE(h.file_exists("recs.csv"));
    }
    TestHost h;
    write_inputs(h);
    // SETID instead of RULEID, and no LHS or RHS, make this a data set of itemsets.
    h.write_file("sets.csv", "SETID,COUNT,SIZE,SUPPORT,ITEM1,ITEM2\n1,5,2,10,A,B\n");
    auto r = h.run(program("top=3 no_rhs", "sets"));
    EXPECT_EQ(r.steps.at(0).end_code, 1012);
    EXPECT_NE(r.log.find("ERROR: TOP= recommends the right sides of rules; itemsets have none."), std::string::npos)
        << r.log;
    // NO_RHS was given as well, but the run is refused for TOP=, so the log must not also say that
    // NO_RHS is ignored.
    EXPECT_EQ(r.log.find("NO_RHS option will be ignored"), std::string::npos);

    /* A TARGET or ID variable named as one of the variables TOP= writes. */
    h.write_file("named.csv", "cust,rank,lift,item\n1,1,A,A\n");
    // The variables are lower case in named.csv and upper case in the output, so these cases also
    // hold the comparison to ignoring case. The message gives the output's spelling first and the
    // user's second.
    struct Clash {
        const char *statements;
        const char *message;
    } clashes[] = {
        {"id rank; target item;", "ERROR: OUT= of TOP= has a variable RANK of its own; the ID variable rank cannot be "
                                  "written beside it."},
        {"id cust; target lift;", "ERROR: OUT= of TOP= has a variable LIFT of its own; the TARGET variable lift "
                                  "cannot be written beside it."},
    };
    for (const Clash &c : clashes) {
        SCOPED_TRACE(c.statements);
        r = h.run(std::string("proc cartrec data=named out=recs top=3; ") + c.statements + " rules data=rules; run;");
        EXPECT_EQ(r.steps.at(0).end_code, 1008);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

TEST(RankingOptions, OutputLayoutAndRows)
{
    // Traced for top=all, which ranks by CONF as BY= is absent: customer 1 gets C (70) before
    // Dishwasher (50), and no B, which it holds. Customer 2 gets C, then B and Dishwasher in the
    // order of rule 1's right side. Customer 3 matches no rule, so it has a row only under INCLUDE
    // ALL_CUST, with all fields after cust missing.
    struct Case {
        const char *options;
        const char *out;
    } cases[] = {
        /* TARGET is as long as its longest value (1): it is widened for Dishwasher. */
        {"top=all", "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n"
                    "1,C,1,2,70,1.5,5\n1,Dishwasher,2,1,50,2,10\n2,C,1,2,70,1.5,5\n2,B,2,1,50,2,10\n"
                    "2,Dishwasher,3,1,50,2,10\n"},
        {"top=1 by=lift include all_cust", "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n"
                                           "1,Dishwasher,1,1,50,2,10\n2,B,1,1,50,2,10\n3,,,,,,\n"},
        /* NO_RHS beside TOP= changes nothing. */
        {"top=2 by=support no_rhs", "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n"
                                    "1,Dishwasher,1,1,50,2,10\n1,C,2,2,70,1.5,5\n2,B,1,1,50,2,10\n"
                                    "2,Dishwasher,2,1,50,2,10\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        TestHost h;
        write_inputs(h);
        auto r = h.run(program(c.options));
        // ASSERT leaves the test when the run failed, since comparing recs.csv would then only add
        // noise to the log shown here.
        ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
        EXPECT_EQ(h.read_file("recs.csv"), c.out);
    }
    TestHost h;
    write_inputs(h);
    auto r = h.run(program("top=all"));
    EXPECT_NE(r.log.find("NOTE: item of OUT= is 10 bytes long, not 1 as in DATA=: rule items are that long."),
              std::string::npos)
        << r.log;
}

TEST(RankingOptions, NumericTargetWritesNumbers)
{
    TestHost h;
    h.write_file("tx.csv", "cust,item\n1,7\n2,8\n");
    // The schema makes item a number, so rule items have to be converted from text before they can
    // be written as TARGET.
    h.write_file("tx.schema.json", "{\"fields\": [{\"name\": \"cust\", \"type\": \"integer\"}, "
                                   "{\"name\": \"item\", \"type\": \"number\"}]}");
    // Customer 1 holds 7 and gets 2.25 and X1 from rule 1. X1 is no number, yet its row stays and
    // keeps rank 2, with item missing. Customer 2 gets -1e-7, which is written as -1e-07.
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3\n"
                              "1,1,2,5,50,2,10,7,2.25,X1\n2,1,1,5,40,2,10,8,-1e-7,\n");
    auto r = h.run(program("top=all"));
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_EQ(h.read_file("recs.csv"), "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n"
                                       "1,2.25,1,1,50,2,10\n1,,2,1,50,2,10\n2,-1e-07,1,2,40,2,10\n");
    EXPECT_NE(r.log.find("WARNING: Rule item \"X1\" is not a number, as TARGET is: where it is recommended, TARGET "
                         "is missing."),
              std::string::npos)
        << r.log;
    std::string schema = h.read_file("recs.schema.json");
    // Blanks and line breaks are taken out so that the check does not depend on how the JSON is
    // laid out.
    schema.erase(std::remove_if(schema.begin(), schema.end(), ::isspace), schema.end());
    EXPECT_NE(schema.find("\"name\":\"item\",\"type\":\"number\""), std::string::npos) << schema;
}

TEST(RankingOptions, LiftOfLayoutsThreeAndFourWhereTheyHaveIt)
{
    TestHost h;
    h.write_file("tx.csv", "cust,item,t\n1,A,1\n");
    // The ==> in ITEM2 parts the two sides, so B in ITEM3 is the one item to recommend.
    h.write_file("arrow.csv", "RULEID,CONF,COUNT,EXP_CONF,_LHAND,_RHAND,SET_SIZE,SUPPORT,LIFT,ITEM1,ITEM2,ITEM3\n"
                              "4,60,5,1,A,B,2,10,3.5,A,==>,B\n");
    // There is no LIFT column here. Ranked BY=LIFT, rule 9 must still recommend, with LIFT
    // missing, and its last item set B & C gives two rows with ranks 1 and 2.
    h.write_file("seq.csv", "RULEID,NITEMS,COUNT,CONF,SUPPORT,ISET1,ISET2\n9,2,5,60,10,A,B & C\n");
    auto r = h.run(program("top=3", "arrow"));
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_EQ(h.read_file("recs.csv"), "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n1,B,1,4,60,3.5,10\n");
    r = h.run("proc cartrec data=tx out=recs top=3 by=lift; id cust; target item; rules data=seq; sequence t; run;");
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_EQ(h.read_file("recs.csv"), "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n1,B,1,9,60,,10\n1,C,2,9,60,,10\n");
}

TEST(RankingOptions, NoRuleGivesTheRowsWithoutARecommendation)
{
    TestHost h;
    write_inputs(h);
    h.write_file("none.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n");
    // The file has a header but no rows, so there are no values to show the types; the schema
    // states them.
    h.write_file("none.schema.json",
                 "{\"fields\": [{\"name\": \"RULEID\", \"type\": \"integer\"}, {\"name\": \"LHS\", \"type\": \"integer\"},"
                 " {\"name\": \"RHS\", \"type\": \"integer\"}, {\"name\": \"COUNT\", \"type\": \"integer\"},"
                 " {\"name\": \"CONF\", \"type\": \"number\"}, {\"name\": \"LIFT\", \"type\": \"number\"},"
                 " {\"name\": \"SUPPORT\", \"type\": \"number\"}, {\"name\": \"ITEM1\", \"type\": \"string\"},"
                 " {\"name\": \"ITEM2\", \"type\": \"string\"}]}");
    auto r = h.run(program("top=2 include all_cust", "none"));
    // The run ends with 4 instead of 0 but still writes its output, one row for each customer.
    EXPECT_EQ(r.steps.at(0).end_code, 4) << r.log;
    EXPECT_EQ(h.read_file("recs.csv"), "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n1,,,,,,\n2,,,,,,\n3,,,,,,\n");
}

TEST(RankingOptions, GroupedInputRanksAsAdjacentInput)
{
    TestHost h;
    write_inputs(h);
    auto adjacent = h.run(program("top=all by=lift"));
    ASSERT_EQ(adjacent.steps.at(0).end_code, 0) << adjacent.log;
    std::string want = h.read_file("recs.csv");
    // Customer 1's B now stands after the rows of customers 2 and 3. If the two parts were taken
    // for two customers, the first would hold only A and be recommended B, and the output would
    // differ.
    h.write_file("tx.csv", "cust,item\n1,A\n2,A\n3,C\n1,B\n");
    auto grouped = h.run("proc cartrec data=tx(groupby=cust) out=recs top=all by=lift; id cust; target item; "
                         "rules data=rules; run;");
    ASSERT_EQ(grouped.steps.at(0).end_code, 0) << grouped.log;
    EXPECT_EQ(h.read_file("recs.csv"), want);
}

/* More candidates than a scan of the few best handles: the heap keeps the same order
   (BY value, then within one rule its right side's order; a missing BY value last). */
TEST(RankingOptions, ManyCandidatesKeepTheOrder)
{
    TestHost h;
    h.write_file("tx.csv", "cust,item\n1,A\n1,D\n");
    // Customer 1 holds A and D. F leads through rule 2 (60) and is not repeated from rule 1 (50),
    // which then gives J, I, H, G, E, C, B and K without the held D. X of rule 3 has no CONF and
    // comes last.
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,ITEM4,ITEM5,ITEM6,ITEM7,"
                              "ITEM8,ITEM9,ITEM10,ITEM11\n"
                              "1,1,10,5,50,1,1,A,J,I,H,G,F,E,D,C,B,K\n"
                              "2,1,1,5,60,1,1,A,F,,,,,,,,,\n"
                              "3,1,1,5,,1,1,A,X,,,,,,,,,\n");
    // Ten different items can be recommended, so 9 cuts off just the X at the end.
    for (const char *top : {"all", "9"}) {
        SCOPED_TRACE(top);
        auto r = h.run(program(std::string("top=") + top));
        ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
        std::string items;
        std::istringstream rows(h.read_file("recs.csv"));
        std::string line;
        // Skips the header. In the rows below, cust is the single character 1, so the item starts
        // at offset 2 and runs to the next comma.
        std::getline(rows, line);
        while (std::getline(rows, line)) items += line.substr(2, line.find(',', 2) - 2);
        EXPECT_EQ(items, std::string(top) == "all" ? "FJIHGECBKX" : "FJIHGECBK");
    }
}

}  // namespace
