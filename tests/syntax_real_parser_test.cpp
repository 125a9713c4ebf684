/*
** The procedure's side of the statements against the host's real parser and data sets:
** slots and flags of written statements arrive in the right proc_options fields, the
** DEBUG setting switches the parser's traces, and the service handles of a descriptor
** are made only once.
*/
#include <functional>

#include "support/test_host.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/syntax/statements.h"

namespace {

// These tests write small data sets into a test host, run programs against them and look at what
// the procedure's own code makes of the statements. Most go through check, which runs
// check_options inside a live step and passes the filled proc_options to a lambda holding the
// expectations. The DEBUG test runs whole programs and looks only at the log, and the last test
// drives the parser directly, twice on one descriptor. SetUp's files are the shared ground: names,
// widths and column positions in the expectations come from their schemas.
class RealParserTest : public zyn::test::HostTest {
protected:
    // Column order and maxLength matter here, because tests compare them with literals. In tx, t
    // is the fourth column, so the sequence variable is expected to have var_num 4, and lvl is
    // third in dim. The widths 4 for store, 8 for kid and 6 for mom also come back in the checks,
    // so a change to a schema needs the same change in the tests.
    void SetUp() override
    {
        host.write_file("tx.csv", "cust,store,item,t,price\n1,S1,A,1,2.5\n1,S1,B,2,3\n");
        host.write_file("tx.schema.json",
                        R"({"fields": [{"name": "cust", "type": "integer"},
                           {"name": "store", "type": "string", "constraints": {"maxLength": 4}},
                           {"name": "item", "type": "string", "constraints": {"maxLength": 8}},
                           {"name": "t", "type": "number"}, {"name": "price", "type": "number"}]})");
        host.write_file("dim.csv", "kid,mom,lvl\nA,P,1\n");
        host.write_file("dim.schema.json",
                        R"({"fields": [{"name": "kid", "type": "string", "constraints": {"maxLength": 8}},
                           {"name": "mom", "type": "string", "constraints": {"maxLength": 6}},
                           {"name": "lvl", "type": "integer"}]})");
        host.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,10,A,B\n");
        host.write_file("rules.schema.json",
                        R"({"fields": [{"name": "RULEID", "type": "integer"}, {"name": "LHS", "type": "integer"},
                           {"name": "RHS", "type": "integer"}, {"name": "COUNT", "type": "integer"},
                           {"name": "CONF", "type": "number"}, {"name": "LIFT", "type": "number"},
                           {"name": "SUPPORT", "type": "number"},
                           {"name": "ITEM1", "type": "string", "constraints": {"maxLength": 8}},
                           {"name": "ITEM2", "type": "string", "constraints": {"maxLength": 8}}]})");
    }

    /* check_options over the statements of program; inspect sees the result in the step. */
    int check(const std::string &program, const std::function<void(const proc_options &)> &inspect)
    {
        // Starting from -1 means that a body which never runs cannot pass for a successful
        // check_options, which returns 0.
        int rc = -1;
        int code = host.run_in_step(
            [&] {
                // The structure is zeroed first, so nonzero defaults seen by inspect, such as
                // max_size 1000, were stored by check_options.
                proc_options opt{};
                rc = check_options(build_grammar(), &opt);
                // The expectations run only after a zero return; otherwise the fields may be half
                // filled, and the caller's comparison of check with 0 reports the failure instead.
                if (rc == 0) inspect(opt);
            },
            {}, program);
        // A step code other than -1 takes precedence over rc, so a step that ends with its own
        // code is not hidden by an rc of 0.
        return code == -1 ? rc : code;
    }
};

// The length comes from name_len, so the comparison does not depend on a terminator after the
// name.
std::string name_of(const var_ref *v) { return std::string(v->name, static_cast<size_t>(v->name_len)); }

TEST_F(RealParserTest, WrittenOptionsReachTheirFields)
{
    // The statements use values that differ from the defaults, so a slot that was dropped shows
    // up. CUSTOMER lists store before cust, the reverse of the column order in tx, which lets the
    // test tell list order from data set order.
    const char *program =
        "proc cartrec data=tx out=scored minsz=2 maxsz=9 norm norhs include all_id;"
        " customer store cust / nomiss; target item / nomiss; rules data=rules numrules=3;"
        " sequence t same=1.5 window=10; dimension data=dim parent=mom level=lvl child=kid; run;";
    EXPECT_EQ(check(program,
                    [](const proc_options &o) {
                        EXPECT_EQ(o.min_size, 2);
                        EXPECT_EQ(o.max_size, 9);
                        EXPECT_EQ(o.num_rules, 3);
                        EXPECT_EQ(o.normalize, 1);
                        EXPECT_EQ(o.no_rhs, 1);
                        EXPECT_EQ(o.include_all, 1);
                        EXPECT_EQ(o.id_nomiss, 1);
                        EXPECT_EQ(o.target_nomiss, 1);
                        // SAME=1.5 is written with a fraction but the field is expected to hold 1.
                        EXPECT_EQ(o.same, 1);
                        EXPECT_EQ(o.window, 10);
                        // A fatal assertion guards the indexing below. Inside the lambda it leaves
                        // only the lambda, so check still returns its code.
                        ASSERT_EQ(o.id_count, 2);
                        EXPECT_EQ(name_of(&o.id_vars[0]), "store");
                        EXPECT_EQ(o.id_vars[0].length, 4);
                        EXPECT_EQ(name_of(&o.id_vars[1]), "cust");
                        // The numeric variable cust has length 8, while the character variable
                        // store takes 4 from its maxLength.
                        EXPECT_EQ(o.id_vars[1].length, 8);
                        EXPECT_EQ(name_of(o.target_var), "item");
                        EXPECT_EQ(o.sequence_var->var_num, 4);
                        ASSERT_NE(o.dimension_ds, nullptr);
                        EXPECT_EQ(name_of(o.child_var), "kid");
                        EXPECT_EQ(name_of(o.parent_var), "mom");
                        EXPECT_EQ(o.level_var->var_num, 3);
                        EXPECT_EQ(o.level_var->type, VAR_NUMERIC);
                    }),
              0);
    /* The CHILD= and PARENT= widths differ (8 and 6). */
    EXPECT_NE(host.log().find("WARNING: CHILD and PARENT variable lengths are different."), std::string::npos)
        << host.log();
}

TEST_F(RealParserTest, DefaultsWithoutOptions)
{
    // Only the required parts are written here, with the ID spelling of the statement that the
    // previous test writes as CUSTOMER; both fill the id variables.
    EXPECT_EQ(check("proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;",
                    [](const proc_options &o) {
                        EXPECT_EQ(o.min_size, 1);
                        EXPECT_EQ(o.max_size, 1000);
                        EXPECT_EQ(o.leaf_capacity, 20);
                        EXPECT_EQ(o.fanout, 501);
                        EXPECT_EQ(o.same + o.window + o.num_rules + o.normalize + o.no_rhs + o.include_all, 0);
                        EXPECT_EQ(o.sequence_var, nullptr);
                        EXPECT_EQ(o.dimension_ds, nullptr);
                        EXPECT_EQ(o.hierarchy, nullptr);
                    }),
              0);
    EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
    // Equal defaults are not enough: a plain program must also leave no warning in the log, unlike
    // the run with differing CHILD= and PARENT= widths.
    EXPECT_EQ(host.log().find("WARNING"), std::string::npos) << host.log();
}

TEST_F(RealParserTest, HierarchyDataSetsInListOrder)
{
    host.write_file("h2.csv", "c,p\nP,Q\n");
    host.write_file("h2.schema.json", R"({"fields": [{"name": "c", "type": "string", "constraints": {"maxLength": 8}},
                                        {"name": "p", "type": "number"}]})");
    // HIERARCHY names no variables, so the expected names come from column position: child from
    // the first column, parent from the second. Level 0 is dim with kid, and level 1 is h2, whose
    // parent is p.
    EXPECT_EQ(check("proc cartrec data=tx out=s; id cust; target item; rules data=rules; hierarchy data=dim h2; run;",
                    [](const proc_options &o) {
                        ASSERT_NE(o.hierarchy, nullptr);
                        ASSERT_EQ(o.hierarchy->level_count, 2);
                        EXPECT_EQ(name_of(o.hierarchy->level_table[0].level_child), "kid");
                        EXPECT_EQ(name_of(o.hierarchy->level_table[1].level_parent), "p");
                    }),
              0);
    // The numeric parent p is reported in the log, yet the check above still expects a return of
    // 0.
    EXPECT_NE(host.log().find("variable p is of numeric type."), std::string::npos) << host.log();
}

TEST_F(RealParserTest, DebugSwitchesTheTraces)
{
    struct Case {
        const char *debug;   /* null: not set */
        bool syn, sem;
    };
    // The words are found anywhere in the value and in either case: "SEM,SYN" turns on both traces
    // and "xsemx" turns on the semantic one. A value of blanks behaves like an unset one.
    const Case cases[] = {{nullptr, false, false}, {"syn", true, false}, {"SEM,SYN", true, true},
                          {"xsemx", false, true}, {"   ", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug == nullptr ? "(unset)" : c.debug);
        zyn::test::Settings settings;
        // For the null case the key is left out of the settings altogether, which is different
        // from passing an empty value.
        if (c.debug != nullptr) settings["DEBUG"] = c.debug;
        auto r = host.run("proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;", settings);
        ASSERT_EQ(r.steps.size(), 1u);
        EXPECT_EQ(r.steps[0].end_code, 0);
        // Comparing the search result with the flag checks both directions, so a trace that
        // appears without being asked for fails as well.
        EXPECT_EQ(r.log.find("SYN:") != std::string::npos, c.syn);
        EXPECT_EQ(r.log.find("SEM:") != std::string::npos, c.sem);
    }
}

TEST_F(RealParserTest, SecondRunKeepsTheServiceHandles)
{
    host.run_in_step(
        [] {
            open_parse_context();
            grammar_descriptor *gd = build_grammar();
            run_parser(gd);
            // The handles are saved after the first run and must be non-null, or the equality
            // checks after the second run would hold for handles that were never made.
            void *a = gd->service_a, *b = gd->service_b, *w = gd->work_handle;
            EXPECT_NE(a, nullptr);
            EXPECT_NE(b, nullptr);
            EXPECT_NE(w, nullptr);
            // The parse context is opened again before the second run, while the same descriptor
            // is kept; the descriptor is what carries the handles across.
            open_parse_context();
            run_parser(gd);
            EXPECT_EQ(gd->service_a, a);
            EXPECT_EQ(gd->service_b, b);
            EXPECT_EQ(gd->work_handle, w);
        },
        {}, "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;");
}

}  // namespace
