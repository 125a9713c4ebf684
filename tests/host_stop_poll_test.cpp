/*
** The stop poll of an embedding program: a step it stops fails at its next row, keeps
** no output, and is the last step of the program; a poll that never says stop changes
** nothing; the poll is asked again before a step commits.
*/
#include <cstdio>
#include <string>

#include "support/test_host.h"
#include "zyn/core/stop_signals.h"

namespace {

using zyn::test::TestHost;

constexpr const char *k_program =
    "proc cartrec data=trans out=first; id cust; target item; rules data=rules; run;\n"
    "proc cartrec data=trans out=second; id cust; target item; rules data=rules; run;\n";

void write_data(const TestHost &h)
{
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,2,A,B\n");
    std::string rows = "cust,item\n";
    for (int c = 0; c < 1000; ++c) rows += "c" + std::to_string(c) + ",A\nc" + std::to_string(c) + ",B\n";
    h.write_file("trans.csv", rows);
}

/* Says stop at its n-th question (0: never), counting them. */
struct Poll {
    int stop_at = 0;
    int asked = 0;
    static bool ask(void *arg)
    {
        auto *p = static_cast<Poll *>(arg);
        return ++p->asked == p->stop_at;
    }
};

struct PollScope {
    explicit PollScope(Poll *p) { zyn::set_stop_poll(&Poll::ask, p); }
    ~PollScope() { zyn::set_stop_poll(nullptr, nullptr); }
};

TEST(StopPoll, AStoppedStepKeepsNothingAndEndsTheProgram)
{
    TestHost h;
    write_data(h);
    Poll poll{2};   /* the first question comes before the first step */
    PollScope scope(&poll);
    auto r = h.run(k_program);
    ASSERT_EQ(r.steps.size(), 1u) << r.log;
    EXPECT_EQ(r.steps[0].end_code, 1012) << r.log;
    EXPECT_NE(r.log.find(zyn::k_stopped_text), std::string::npos) << r.log;
    EXPECT_FALSE(h.file_exists("first.csv"));
    EXPECT_FALSE(h.file_exists("second.csv"));
}

TEST(StopPoll, AskedBeforeEveryStepAndEveryCommit)
{
    TestHost h;
    write_data(h);
    Poll never;
    {
        PollScope scope(&never);
        auto r = h.run(k_program);
        ASSERT_EQ(r.steps.size(), 2u) << r.log;
        EXPECT_EQ(r.steps[1].end_code, 0) << r.log;
        EXPECT_TRUE(h.file_exists("second.csv"));
    }
    /* the questions of the first step: before it, while it read (the small files are
       read in one go each), and before its commit; the last one stops the commit */
    int first_step = 0;
    {
        Poll count;
        PollScope scope(&count);
        std::string program(k_program);
        h.run(program.substr(0, program.find('\n') + 1));
        first_step = count.asked;
    }
    ASSERT_GE(first_step, 2);
    std::remove(h.path("first.csv").c_str());
    Poll at_commit{first_step};
    PollScope scope(&at_commit);
    auto r = h.run(k_program);
    ASSERT_EQ(r.steps.size(), 1u) << r.log;
    EXPECT_EQ(r.steps[0].end_code, 1012) << r.log;
    EXPECT_NE(r.log.find(zyn::k_stopped_text), std::string::npos) << r.log;
    EXPECT_FALSE(h.file_exists("first.csv"));
}

}  // namespace
