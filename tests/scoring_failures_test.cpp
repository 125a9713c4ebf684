/*
** How a scoring run ends when something fails on the way: every allocation refused in
** turn, a DATA= observation that cannot be read, an OUT= row the host refuses. Each ends
** with its documented code, and an existing OUT= data set is left as it was.
*/
#include <gtest/gtest.h>

#include <string>

#include "support/test_host.h"
#include "zyn/core/host_core.h"

namespace {

using zyn::test::HostTest;

const char *k_old_out = "cust,RULEID\nold,9\n";

class Failures : public HostTest {
protected:
    void SetUp() override
    {
        host.write_file("rules.csv", "RULEID,NITEMS,COUNT,CONF,SUPPORT,ISET1,ISET2\n1,2,1,1,1,A,B\n2,1,1,1,1,P,\n");
        host.write_file("dim.csv", "child,parent\nA,P\nB,P\n");
        /* x has the whole of rule 1 and P (from A and B); y has P; z has nothing known;
           w has A without B. */
        host.write_file("tx.csv", "cust,item,t\nx,A,1\nx,B,2\ny,B,1\nz,C,1\nw,A,3\n");
        host.write_file("tx.schema.json",
                        R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 4}},
                                       {"name": "item", "type": "string", "constraints": {"maxLength": 4}},
                                       {"name": "t", "type": "number"}]})");
        host.write_file("scored.csv", k_old_out);
    }
    std::string program(const std::string &extra = "") const
    {
        return "proc cartrec data=tx out=scored no_rhs include all_cust; id cust; target item; "
               "rules data=rules; sequence t window=5; dimension data=dim child=child parent=parent;" +
               extra + " run;";
    }
};

TEST_F(Failures, EveryRefusedAllocationEndsTheRunCleanly)
{
    auto whole = host.run(program());
    ASSERT_EQ(whole.steps.at(0).end_code, 0) << whole.log;
    std::string good = host.read_file("scored.csv");
    EXPECT_EQ(good, "cust,RULEID\nz,2\nw,1\n");

    int failed_runs = 0;
    bool completed = false;
    for (int n = 1; n < 200 && !completed; n++) {
        host.write_file("scored.csv", k_old_out);
        auto r = host.run(program(), {{"FAILALLOC", std::to_string(n)}});
        int code = r.steps.at(0).end_code;
        if (code == 0) {
            EXPECT_EQ(host.read_file("scored.csv"), good) << "allocation " << n;
            completed = true;
            continue;
        }
        failed_runs++;
        EXPECT_TRUE(code == 1016 || code == 1012) << "allocation " << n << " ended with " << code << "\n" << r.log;
        EXPECT_EQ(host.read_file("scored.csv"), k_old_out) << "allocation " << n;
    }
    EXPECT_TRUE(completed) << "the sweep never reached a run that completes";
    EXPECT_GT(failed_runs, 10);
}

TEST_F(Failures, UnreadableObservationEndsWith1012)
{
    host.write_file("tx.csv", "cust,item,t\nx,A,1\nx,B,two\n");
    auto r = host.run(program());
    EXPECT_EQ(r.steps.at(0).end_code, 1012);
    EXPECT_NE(r.log.find("two"), std::string::npos) << r.log;
    EXPECT_EQ(host.read_file("scored.csv"), k_old_out);
}

int32_t refuse_rec_put(host_outset *, int32_t) { return zyn::host_status("the output row was refused"); }
int32_t refuse_rec_put_rows(host_outset *, ds_access *, int32_t, const double *, int32_t, int32_t *written)
{
    *written = 0;
    return zyn::host_status("the output rows were refused");
}

/* Rows go through rec_put_rows when the host offers it and through rec_put otherwise;
   a refusal on either way ends the run. */
TEST_F(Failures, RefusedRowEndsWith1012)
{
    {
        zyn::test::ScopedServices s;
        s->rec_put = refuse_rec_put;
        s->rec_put_rows = nullptr;
        auto r = host.run(program());
        EXPECT_EQ(r.steps.at(0).end_code, 1012);
        EXPECT_NE(r.log.find("the output row was refused"), std::string::npos) << r.log;
        EXPECT_EQ(host.read_file("scored.csv"), k_old_out);
    }
    {
        zyn::test::ScopedServices s;
        s->rec_put_rows = refuse_rec_put_rows;
        auto r = host.run(program());
        EXPECT_EQ(r.steps.at(0).end_code, 1012);
        EXPECT_NE(r.log.find("the output rows were refused"), std::string::npos) << r.log;
        EXPECT_EQ(host.read_file("scored.csv"), k_old_out);
    }
}

}  // namespace
