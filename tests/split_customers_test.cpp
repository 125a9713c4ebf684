/*
** The check for customers whose rows are not adjacent past the number of customers it
** remembers: customers met after the table is full are not remembered, so the check
** says it was partial; those remembered are still found when they come back.
*/
#include <gtest/gtest.h>

#include <string>

#include "support/test_host.h"
#include "zyncartr/scoring/basket.h"

namespace {

using zyn::test::HostTest;

const char *k_program = "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;";

std::string customers(int n, const std::string &tail)
{
    std::string s = "cust,item\n";
    for (int i = 1; i <= n; i++) s += std::to_string(i) + ",A\n";
    return s + tail;
}

TEST_F(HostTest, SplitCheckBeyondItsTableIsPartial)
{
    host.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1,10,A,B\n");
    const int n = SPLIT_CHECK_CUSTOMERS + 1;
    const std::string last = std::to_string(n);

    host.write_file("tx.csv", customers(n, last + ",A\n"));   /* the one not remembered comes back */
    auto r = host.run(k_program);
    EXPECT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING: Customer"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("NOTE: The check for customers whose observations are not adjacent covered the first 65536 "
                         "customers only."),
              std::string::npos)
        << r.log;

    host.write_file("tx.csv", customers(n, "7,A\n"));   /* a remembered one comes back */
    r = host.run(k_program);
    EXPECT_NE(r.log.find("WARNING: Customer 7 (observation " + std::to_string(n + 1) + ") appears again"),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("Customers whose observations are not adjacent: 1."), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("The check was partial: only the first 65536 customers were remembered."),
              std::string::npos)
        << r.log;

    host.write_file("tx.csv", customers(SPLIT_CHECK_CUSTOMERS, ""));   /* exactly full: exact */
    r = host.run(k_program);
    EXPECT_EQ(r.log.find("not adjacent"), std::string::npos) << r.log;
}

}  // namespace

namespace {

/* Long ID values: the table holds as many customers as 16 MB of them. */
TEST_F(HostTest, SplitCheckWithLongIdsRemembersFewer)
{
    host.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1,10,A,B\n");
    host.write_file("tx.schema.json", R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 32767}},
                                                  {"name": "item", "type": "string", "constraints": {"maxLength": 4}}]})");
    const int fit = SPLIT_CHECK_ID_BYTES / 32767;   /* 512 */
    host.write_file("tx.csv", customers(fit + 1, std::to_string(fit + 1) + ",A\n3,A\n"));
    auto r = host.run(k_program);
    EXPECT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_NE(r.log.find("WARNING: Customer 3 (observation " + std::to_string(fit + 3) + ")"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("only the first " + std::to_string(fit) + " customers were remembered."), std::string::npos)
        << r.log;
}

}  // namespace
