/*
** The status registry over the life of a process: the texts of a step's statuses stay
** while the step can still ask for them (log_rc, the commit) and go with the step, so a
** process that runs step after step (the Python package, zyn serve) holds no more texts
** at the end than at the start.
*/
#include <string>

#include "support/test_host.h"
#include "zyn/core/host_core.h"

namespace {

using zyn::test::TestHost;

/* The layout check of every step of this program probes variables that its RULES= data
   set does not have; each miss is a status with a text. */
std::string many_steps(int steps)
{
    std::string program;
    for (int i = 0; i < steps; ++i)
        program += "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;\n";
    return program;
}

TEST(StepStatuses, ManyStepsInOneSessionLeaveNoTextsBehind)
{
    TestHost h;
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,10,A,B\n");
    h.write_file("tx.csv", "cust,item\n1,A\n1,B\n2,A\n");
    const size_t before = zyn::status_text_count();
    constexpr int k_steps = 100;
    auto r = h.run(many_steps(k_steps), {{"THREADS", "1"}});
    ASSERT_EQ(r.steps.size(), size_t(k_steps));
    for (const zyn::StepResult &s : r.steps) ASSERT_EQ(s.end_code, 0) << r.log;
    EXPECT_EQ(h.read_file("scored.csv"), "cust,RULEID\n1,1\n") << r.log;
    EXPECT_EQ(zyn::status_text_count(), before);
}

TEST(StepStatuses, TextLivesForItsStepOnly)
{
    TestHost h;
    const int32_t outside = zyn::host_status("registered between steps");
    const size_t before = zyn::status_text_count();
    int32_t in_step = 0, inner = 0;
    int code = h.run_in_step([&] {
        in_step = zyn::host_status("Variable CONF is not in data set WORK.RULES.");
        EXPECT_EQ(zyn::status_text_count(), before + 1);
        {
            /* a step run inside a step keeps its own and lets the outer one's be */
            zyn::StepStatuses nested;
            inner = zyn::host_status("inner");
            EXPECT_EQ(zyn::status_text(inner), "inner");
        }
        EXPECT_EQ(zyn::status_text(inner), "Host status " + std::to_string(inner) + ".");
        EXPECT_NE(inner, in_step);
        EXPECT_EQ(zyn::status_text(in_step), "Variable CONF is not in data set WORK.RULES.");
        zyn::current_ctx()->svc->log_rc(0, in_step);
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(h.log(), "ERROR: Variable CONF is not in data set WORK.RULES.\n");
    EXPECT_EQ(zyn::status_text(in_step), "Host status " + std::to_string(in_step) + ".");
    EXPECT_EQ(zyn::status_text(outside), "registered between steps");
    EXPECT_EQ(zyn::status_text_count(), before);
}

/* More statuses than there are numbers, all of them in steps that end: the numbers wrap
   round, and a status registered between steps keeps its number and its text. */
TEST(StepStatuses, NumbersWrapRoundPastAStatusStillHeld)
{
    const int32_t held = zyn::host_status("held");
    bool wrapped = false;
    int32_t prev = held;
    for (int batch = 0; batch < 50; ++batch) {
        zyn::StepStatuses s;
        for (int i = 0; i < 100000; ++i) {
            int32_t st = zyn::host_status("x");
            ASSERT_NE(st, held);
            if (st < prev) wrapped = true;
            prev = st;
        }
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(zyn::status_text(held), "held");
}

}  // namespace
