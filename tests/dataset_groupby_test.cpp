/*
** GROUPBY= of a data set that is read: rows grouped by the given variables, groups in
** the order of their first rows, each group's rows in their own order, in memory and
** through temporary files alike; FIRSTOBS=/OBS= choose the rows before grouping; and a
** step scoring customers whose rows are not adjacent as one basket each.
*/
#include "dataset_fixture.h"
#include "support/test_host.h"

namespace {

class GroupByTest : public dstest::DatasetTest {};

zyn::DatasetOptions grouped(std::vector<std::string> by)
{
    zyn::DatasetOptions o;
    o.groupby = std::move(by);
    return o;
}

TEST_F(GroupByTest, GroupsInFirstAppearanceOrderKeepingRowOrder)
{
    file("tx.csv", "cust,store,item\nb,1,x1\na,1,y1\nb,2,x2\nc,1,z1\na,1,y2\nb,1,x3\n,1,m1\nc,1,z2\n,1,m2\n");
    const std::vector<std::vector<std::string>> by_cust = {
        {"b", "x1"}, {"b", "x2"}, {"b", "x3"}, {"a", "y1"}, {"a", "y2"}, {"c", "z1"}, {"c", "z2"}, {" ", "m1"}, {" ", "m2"},
    };
    for (const char *memory : {"", "1", "40"}) {   /* in memory; one row a run; a few rows a run */
        SCOPED_TRACE(memory);
        if (*memory) zyn::set_setting("GROUPBYMEM", memory);
        EXPECT_EQ(read_all(open("tx", grouped({"CUST"})), {{1, BIND_TEXT, 1}, {3, BIND_TEXT, 2}}), by_cust);
        /* two variables: store 2 of b is a group of its own */
        EXPECT_EQ(read_all(open("tx", grouped({"cust", "store"})), {{3, BIND_TEXT, 2}}),
                  (std::vector<std::vector<std::string>>{{"x1"}, {"x3"}, {"y1"}, {"y2"}, {"x2"}, {"z1"}, {"z2"}, {"m1"}, {"m2"}}));
        zyn::end_step_datasets(false);
    }
    zyn::clear_settings();
    /* FIRSTOBS= and OBS= choose rows 2 to 6 of the file, which are then grouped */
    zyn::DatasetOptions o = grouped({"cust"});
    o.firstobs = 2;
    o.obs = 6;
    EXPECT_EQ(read_all(open("tx", o), {{3, BIND_TEXT, 2}}),
              (std::vector<std::vector<std::string>>{{"y1"}, {"y2"}, {"x2"}, {"x3"}, {"z1"}}));
    /* numbers group by value, missing values together */
    file("n.csv", "id,v\n2,a\n1,b\n2.0e0,c\n,d\n1,e\n,f\n");
    EXPECT_EQ(read_all(open("n", grouped({"v"})), {{2, BIND_TEXT, 1}}).size(), 6u);
    EXPECT_EQ(open_error("tx", grouped({"nope"})), "Variable NOPE named in GROUPBY= is not in data set T.TX.");
    std::string err;
    EXPECT_EQ(zyn::open_output({"T", "o", "", false}, grouped({"cust"}), &err), nullptr);
    EXPECT_EQ(err, "GROUPBY= applies only to data sets that are read, not to T.O.");
}

/* Customer 1's rows are split by customer 2's: read as they are, {A} and {B} are two
   baskets and the rule A => B is never met; grouped, customer 1 is one basket. */
TEST(GroupByRun, ScoresSplitCustomersAsOneBasket)
{
    zyn::test::TestHost h;
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,10,A,B\n");
    h.write_file("tx.csv", "cust,item\n1,A\n2,A\n1,B\n");
    for (const char *memory : {"", "1"}) {
        zyn::test::Settings s;
        if (*memory) s["GROUPBYMEM"] = memory;
        auto r = h.run("proc cartrec data=tx(groupby=cust) out=scored; id cust; target item; rules data=rules; run;", s);
        ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
        EXPECT_EQ(h.read_file("scored.csv"), "cust,RULEID\n1,1\n") << r.log;
        EXPECT_NE(r.log.find("Customers read: 2;"), std::string::npos) << r.log;
    }
    auto r = h.run("proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;");
    EXPECT_EQ(h.read_file("scored.csv"), "cust,RULEID\n") << r.log;
}

}  // namespace
