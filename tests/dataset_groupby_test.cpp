/*
** GROUPBY= of a data set that is read: rows grouped by the given variables, groups in
** the order of their first rows, each group's rows in their own order, in memory and
** through temporary files alike; FIRSTOBS=/OBS= choose the rows before grouping; and a
** step scoring customers whose rows are not adjacent as one basket each.
*/
#include "dataset_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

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

/* Rows past GROUPBYMEM go to private, unnamed files in the folder TMPDIR names (else
   /tmp); a folder that is not there is named in the failure. */
TEST_F(GroupByTest, SpillsGoWhereTmpdirSays)
{
    file("tx.csv", "cust,item\nb,x1\na,y1\nb,x2\n");
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    zyn::set_setting("GROUPBYMEM", "1");
    fs::create_directory(dir / "spill");
    ::setenv("TMPDIR", (dir / "spill").c_str(), 1);
    EXPECT_EQ(read_all(open("tx", grouped({"cust"})), {{2, BIND_TEXT, 2}}),
              (std::vector<std::vector<std::string>>{{"x1"}, {"x2"}, {"y1"}}));
    EXPECT_TRUE(fs::is_empty(dir / "spill"));
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    int32_t st = 0;
    EXPECT_TRUE(read_all(open("tx", grouped({"cust"})), {{2, BIND_TEXT, 2}}, &st).empty());
    EXPECT_EQ(zyn::status_text(st), "Data set T.TX: its rows could not be grouped in a temporary file in " +
                                        (dir / "missing").string() + " (GROUPBY=): No such file or directory.");
    if (old != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    zyn::clear_settings();
}

/* Rows that outgrow memory before GROUPBYMEM is reached: the step ends with 1016 and the
   ERROR line names the setting that helps. */
TEST(GroupByRun, OutOfMemoryNamesGroupbymem)
{
    if (ZYN_SANITIZED) GTEST_SKIP() << "the sanitizer's address space is not limited";
    zyn::test::TestHost h;
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,10,A,B\n");
    std::string tx = "cust,item\n";
    const std::string item(10000, 'i');
    for (int r = 0; r < 12000; ++r) tx += std::to_string(r % 7) + "," + item + "\n";
    h.write_file("tx.csv", tx);
    h.write_file("p.zyn", "proc cartrec data=tx(groupby=cust) out=scored; id cust; target item; rules data=rules; run;\n");
    auto o = zyn::test::run_zyn_program("--set THREADS=1 --set GROUPBYMEM=1000000000000 --lib WORK=" +
                                            h.dir().string() + " " + h.path("p.zyn"),
                                        "ulimit -v 200000;");
    EXPECT_NE(o.output.find("ERROR: Data set WORK.TX: there is not enough memory to group its rows (GROUPBY=) with "
                            "1000000000000 bytes of rows held in memory; a smaller GROUPBYMEM= puts more of them in "
                            "temporary files."),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("NOTE: CARTREC ended with code 1016."), std::string::npos) << o.output;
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
