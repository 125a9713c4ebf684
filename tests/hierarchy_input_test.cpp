/*
** The hierarchy readers inside a step of the real host: which links, roles, levels and
** item numbers they leave in the item dictionary, their conflict warnings, and their
** failures.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "support/test_host.h"
#include "zyn/core/host_core.h"
#include "zyn/dataset/dataset.h"
#include "zyncartr/hierarchy/hierarchy_input.h"
#include "zyncartr/host/host_binding.h"
#include "support/module_run.h"
#include "zyncartr/memory/work_arena.h"
#include "zyncartr/rules/item_dict.h"

namespace {

using zyn::test::HostTest;

const char *k_schema =
    R"({"fields": [{"name": "child", "type": "string", "constraints": {"maxLength": 6}}, {"name": "parent", "type": "string", "constraints": {"maxLength": 4}}]})";

/* A run's dictionary and pool, made by the work set-up. */
struct WorkRun {
    proc_options opt{};
    rule_set rs{};
    WorkRun() { start_module_run(&opt, &rs); }

    item_entry *find(const std::string &text)
    {
        char buf[64];
        counted_text *k = (counted_text *)buf;
        k->len = (uint16_t)text.size();
        std::memcpy(k->text, text.data(), text.size());
        return dict_lookup(rs.dict, k, 0);
    }
};

host_ds *open(const std::string &member)
{
    std::string err;
    zyn::DatasetName n;
    n.member = member;
    host_ds *ds = zyn::open_input(n, {}, &err);
    EXPECT_NE(ds, nullptr) << err;
    return ds;
}

/* The variable with its text width, as the variable descriptions fill it. */
var_ref variable(host_ds *ds, int32_t num)
{
    attr_rec a{};
    EXPECT_EQ(hs()->var_info(ds, num, &a), 0);
    var_ref v{};
    v.var_num = num;
    v.type = a.type;
    v.length = a.length;
    v.text_width = a.text_width;
    return v;
}

class Hierarchy : public HostTest {
protected:
    void write(const std::string &member, const std::string &rows)
    {
        host.write_file(member + ".csv", "child,parent\n" + rows);
        host.write_file(member + ".schema.json", k_schema);
    }
    /* Reads DIMENSION data set `member` in a step; body checks the dictionary. */
    int dimension(const std::string &member, const std::function<void(WorkRun &, int32_t)> &check,
                  const zyn::test::Settings &settings = {})
    {
        return host.run_in_step([&] {
            WorkRun run;
            host_ds *ds = open(member);
            var_ref c = variable(ds, 1), p = variable(ds, 2);
            int32_t rc = read_dimension(ds, &c, &p, nullptr, run.rs.dict, run.rs.pool);
            check(run, rc);
        }, settings);
    }
    int levels(const std::vector<std::string> &members, const std::function<void(WorkRun &, int32_t)> &check,
               const zyn::test::Settings &settings = {})
    {
        return host.run_in_step([&] {
            WorkRun run;
            hier_level table[HIER_LEVEL_MAX] = {};
            std::vector<var_ref> vars(2 * members.size());
            for (size_t i = 0; i < members.size(); i++) {
                table[i].level_ds = open(members[i]);
                vars[2 * i] = variable(table[i].level_ds, 1);
                vars[2 * i + 1] = variable(table[i].level_ds, 2);
                table[i].level_child = &vars[2 * i];
                table[i].level_parent = &vars[2 * i + 1];
            }
            hier_list list{(int32_t)members.size(), table};
            int32_t rc = read_hierarchy(&list, run.rs.dict, run.rs.pool);
            check(run, rc);
        }, settings);
    }
};

TEST_F(Hierarchy, ChainOfOneDimensionDataSet)
{
    write("dim", "A,B\nB,C\n");
    dimension("dim", [](WorkRun &r, int32_t rc) {
        EXPECT_EQ(rc, 0);
        item_entry *a = r.find("A"), *b = r.find("B"), *c = r.find("C");
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a->item_no, 0);
        EXPECT_EQ(b->item_no, 1);
        EXPECT_EQ(c->item_no, 2);
        EXPECT_EQ(a->parent, b);
        EXPECT_EQ(b->parent, c);
        EXPECT_EQ(c->parent, nullptr);
        EXPECT_EQ(a->role, 0);
        EXPECT_EQ(b->role, ITEM_ROLE_PARENT);
        EXPECT_EQ(c->role, ITEM_ROLE_PARENT);
        EXPECT_EQ(r.rs.dict->levels, 1u);
    });
    EXPECT_EQ(host.log().find("Multiple parents"), std::string::npos);
}

TEST_F(Hierarchy, LastParentWinsWithOneWarningPerLevel)
{
    write("dim", "A,B\nA,C\nA,C\nD,B\nD,E\n");
    dimension("dim", [](WorkRun &r, int32_t rc) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.find("A")->parent, r.find("C"));
        EXPECT_EQ(r.find("B")->role, ITEM_ROLE_PARENT);
    });
    const std::string &log = host.log();
    size_t at = log.find("WARNING: Multiple parents were found for items at level 1.\n"
                         "         Only the last specified value will be used.");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Multiple parents", at + 20), std::string::npos) << log;
}

/* A blank child or parent would link items through one blank item: such links are
   skipped, with one warning per level that counts them. */
TEST_F(Hierarchy, BlankLinksAreSkippedAndCounted)
{
    write("dim", ",X\nY,\nA,A\n  ,  \n");
    dimension("dim", [](WorkRun &r, int32_t rc) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.find(""), nullptr);
        EXPECT_EQ(r.find("X"), nullptr);
        EXPECT_EQ(r.find("Y"), nullptr);
        item_entry *a = r.find("A");
        EXPECT_EQ(a->parent, a);
        EXPECT_EQ(a->role, ITEM_ROLE_PARENT);
    });
    EXPECT_NE(host.log().find("WARNING: Links with a blank child or parent value were skipped at level 1: 3."),
              std::string::npos)
        << host.log();
    write("h2", "B,\n");
    write("h1", "A,B\n");
    levels({"h1", "h2"}, [](WorkRun &, int32_t rc) { EXPECT_EQ(rc, 0); });
    EXPECT_NE(host.log().find("skipped at level 2: 1."), std::string::npos) << host.log();
    EXPECT_EQ(host.log().find("at level 1"), std::string::npos) << host.log();
}

/* A value the data set cannot hold ends the step with the host's text naming where. */
TEST_F(Hierarchy, ReadErrorsAreReported)
{
    write("dim", "A,B\nC,TOOLONG\nE,F\n");
    dimension("dim", [](WorkRun &, int32_t rc) { EXPECT_EQ(rc, END_HOST_FAILED); });
    EXPECT_NE(host.log().find("ERROR:"), std::string::npos) << host.log();
    EXPECT_NE(host.log().find("line 3"), std::string::npos) << host.log();
    levels({"dim"}, [](WorkRun &, int32_t rc) { EXPECT_EQ(rc, END_HOST_FAILED); });
    EXPECT_NE(host.log().find("line 3"), std::string::npos) << host.log();
}

/* The depth measured after reading: the most entries one item's ancestors add to a
   basket, cycles included. */
TEST_F(Hierarchy, AncestorDepthIsMeasured)
{
    struct Case {
        const char *rows;
        int depth;
    } cases[] = {
        {"A,B\n", 1},
        {"A,B\nB,C\nC,D\nD,E\nX,B\n", 4},
        {"D,E\nC,D\nB,C\nA,B\n", 4},       /* the chain read from the top down */
        {"A,B\nB,A\n", 2},                  /* a cycle: each brings both */
        {"T,A\nA,B\nB,C\nC,A\n", 4},        /* a tail into a cycle of three */
        {"A,A\n", 1},
    };
    for (const Case &c : cases) {
        write("dim", c.rows);
        dimension("dim", [&](WorkRun &r, int32_t rc) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(r.rs.dict->ancestor_depth, c.depth) << c.rows;
        });
        levels({"dim"}, [&](WorkRun &r, int32_t rc) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(r.rs.dict->ancestor_depth, c.depth) << c.rows;
        });
    }
}

TEST_F(Hierarchy, LevelsInListOrder)
{
    write("h1", "A,B\n");
    write("h2", "B,C\n");
    write("h3", "A,C\n");
    levels({"h1", "h2"}, [](WorkRun &r, int32_t rc) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.rs.dict->levels, 2u);
        EXPECT_EQ(r.find("A")->parent, r.find("B"));
        EXPECT_EQ(r.find("B")->parent, r.find("C"));
    });
    EXPECT_EQ(host.log().find("Multiple parents"), std::string::npos);
    levels({"h1", "h3"}, [](WorkRun &r, int32_t rc) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.find("A")->parent, r.find("C"));
    });
    EXPECT_NE(host.log().find("at level 2."), std::string::npos) << host.log();
    EXPECT_EQ(host.log().find("at level 1."), std::string::npos) << host.log();
}

/* A record set the host refuses: the status, then (HIERARCHY) 1012 as well. */
int32_t refuse_rec_create(host_ds *, int32_t, host_recset **) { return zyn::host_status("no record set here"); }

TEST_F(Hierarchy, HostFailuresAreReported)
{
    write("dim", "A,B\n");
    zyn::test::ScopedServices s;
    s->rec_create = refuse_rec_create;
    dimension("dim", [](WorkRun &, int32_t rc) { EXPECT_EQ(rc, END_HOST_FAILED); });
    EXPECT_NE(host.log().find("no record set here"), std::string::npos) << host.log();
    levels({"dim"}, [](WorkRun &, int32_t rc) { EXPECT_EQ(rc, END_HOST_FAILED); });
    EXPECT_NE(host.log().find("no record set here"), std::string::npos) << host.log();
}

/* Failing the allocations one after the other: once the run is set up, a buffer that
   cannot be had ends the DIMENSION and the HIERARCHY reader with 1016, until the
   refusal comes after the reader's last request and it completes. */
TEST_F(Hierarchy, BufferAllocationFailures)
{
    write("dim", "A,B\n");
    int reached = 0;
    bool dimension_completed = false, hierarchy_completed = false;
    for (int n = 1; n <= 12; n++) {
        zyn::test::Settings fail{{"FAILALLOC", std::to_string(n)}};
        int32_t got = -1;
        dimension("dim", [&](WorkRun &, int32_t rc) { got = rc; }, fail);
        if (got == -1) continue;   /* the work set-up itself failed */
        reached++;
        EXPECT_TRUE(got == 0 || got == END_NO_MEMORY) << n;
        dimension_completed |= got == 0;
        got = -1;
        levels({"dim"}, [&](WorkRun &, int32_t rc) { got = rc; }, fail);
        EXPECT_TRUE(got == 0 || got == END_NO_MEMORY) << n;
        hierarchy_completed |= got == 0;
    }
    EXPECT_GT(reached, 2);
    EXPECT_TRUE(dimension_completed) << "the DIMENSION sweep never reached a read that completes";
    EXPECT_TRUE(hierarchy_completed) << "the HIERARCHY sweep never reached a read that completes";
}

}  // namespace
