/*
** Memory refused at every point of whole runs: FAILALLOC=1, 2, ... makes the N-th module
** request of the step fail, for an association, a HIERARCHY, a DIMENSION and a sequence
** program, and ranked ones (TOP=), until runs complete. Every refusal ends the step with 1016 and an ERROR line
** saying what could not be had, leaves the old OUT= and the folder as they were, and
** destroys every pool the module made for the run before the step ends.
*/
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "zyn/core/host_core.h"

namespace {

namespace fs = std::filesystem;
using zyn::test::HostTest;

const char *k_old_out = "cust,RULEID\nold,9\n";

/* The pools the module creates with pool_create (the work pool of a run) must be gone
   when it hands its end code over. */
std::vector<host_pool *> g_made;
bool g_leaked = false;
int g_checked = 0;   /* pools checked at proc_end, so the check is known to run */
int32_t (*g_pool_create)(host_pool **, int64_t, int64_t, int32_t, int32_t) = nullptr;
void (*g_proc_end)(int32_t, int32_t) = nullptr;

int32_t recording_pool_create(host_pool **out, int64_t a, int64_t b, int32_t c, int32_t d)
{
    int32_t st = g_pool_create(out, a, b, c, d);
    if (st == 0 && out != nullptr && *out != nullptr) g_made.push_back(*out);
    return st;
}

void checking_proc_end(int32_t code, int32_t zero)
{
    for (host_pool *p : g_made) {
        g_checked++;
        if (zyn::pool_is_live(p)) g_leaked = true;
    }
    g_made.clear();
    g_proc_end(code, zero);
}

std::set<std::string> folder(const zyn::test::TestHost &h)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(h.dir())) names.insert(e.path().filename().string());
    return names;
}

struct Program {
    const char *what;
    const char *statements;
};

class AllocSweep : public HostTest, public ::testing::WithParamInterface<Program> {
protected:
    void SetUp() override
    {
        host.write_file("assoc.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1,10,A,B\n"
                                     "2,1,1,5,50,1,10,P,C\n3,2,0,5,50,1,10,G,A\n");
        host.write_file("seq.csv", "RULEID,NITEMS,COUNT,CONF,SUPPORT,ISET1,ISET2\n1,2,1,1,1,A,B\n2,1,1,1,1,P & C,\n");
        host.write_file("dim.csv", "child,parent\nA,P\nB,P\nP,G\n");
        host.write_file("h1.csv", "child,parent\nA,P\nB,P\n");
        host.write_file("h2.csv", "child,parent\nP,G\n");
        host.write_file("tx.csv", "cust,item,t\nx,A,1\nx,B,2\ny,B,1\ny,C,3\nz,C,1\nw,A,3\n");
        host.write_file("scored.csv", k_old_out);
    }
};

TEST_P(AllocSweep, EveryRefusalEndsWith1016AndChangesNothing)
{
    const Program &p = GetParam();
    auto whole = host.run(p.statements);
    ASSERT_EQ(whole.steps.at(0).end_code, 0) << whole.log;
    const std::string good = host.read_file("scored.csv");
    ASSERT_NE(good, k_old_out);

    zyn::test::ScopedServices s;
    g_pool_create = s->pool_create;
    g_proc_end = s->proc_end;
    s->pool_create = recording_pool_create;
    s->proc_end = checking_proc_end;

    int refused = 0, completed_in_a_row = 0, n = 1;
    for (; n < 2000 && completed_in_a_row < 8; n++) {
        host.write_file("scored.csv", k_old_out);
        std::set<std::string> before = folder(host);
        g_leaked = false;
        auto r = host.run(p.statements, {{"FAILALLOC", std::to_string(n)}});
        SCOPED_TRACE("FAILALLOC=" + std::to_string(n));
        EXPECT_FALSE(g_leaked) << "a pool of the run outlived it";
        int code = r.steps.at(0).end_code;
        if (code == 0) {
            /* The refusal was absorbed (a smaller arena chunk, the dictionary without its
               index) or came after the last request. */
            EXPECT_EQ(host.read_file("scored.csv"), good);
            completed_in_a_row++;
            continue;
        }
        completed_in_a_row = 0;
        refused++;
        EXPECT_EQ(code, 1016) << r.log;
        EXPECT_NE(r.log.find("ERROR: Out of memory: "), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(" could not be allocated."), std::string::npos) << r.log;
        EXPECT_EQ(host.read_file("scored.csv"), k_old_out);
        EXPECT_EQ(folder(host), before) << "a file was left or removed";
    }
    EXPECT_EQ(completed_in_a_row, 8) << "the sweep never reached completing runs";
    EXPECT_GT(refused, 10);
    EXPECT_GT(g_checked, refused / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AllocSweep,
    ::testing::Values(
        Program{"association", "proc cartrec data=tx out=scored no_rhs include all_cust; id cust; target item; "
                               "rules data=assoc; run;"},
        Program{"hierarchy", "proc cartrec data=tx out=scored; id cust; target item; rules data=assoc; "
                             "hierarchy data=h1 h2; run;"},
        Program{"dimension", "proc cartrec data=tx out=scored include all_cust; id cust; target item; "
                             "rules data=assoc; dimension data=dim child=child parent=parent; run;"},
        Program{"sequence", "proc cartrec data=tx out=scored no_rhs include all_cust; id cust; target item; "
                            "rules data=seq; sequence t window=5; dimension data=dim child=child parent=parent; "
                            "run;"},
        Program{"ranked", "proc cartrec data=tx out=scored top=2 by=lift include all_cust; id cust; target item; "
                          "rules data=assoc; dimension data=dim child=child parent=parent; run;"},
        Program{"ranked_sequence", "proc cartrec data=tx out=scored top=all include all_cust; id cust; "
                                   "target item; rules data=seq; sequence t; run;"}),
    [](const ::testing::TestParamInfo<Program> &i) { return std::string(i.param.what); });

}  // namespace
