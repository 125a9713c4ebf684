/*
** The check for customers whose rows are not adjacent, for every customer: short ID
** values are their own key, long ones are hashed and a key met again is confirmed by
** the ID texts in a second reading. The check is partial only when its memory runs out.
*/
#include <gtest/gtest.h>

#include <string>

#include "support/module_run.h"
#include "support/test_host.h"
#include "zyncartr/scoring/basket.h"

namespace {

using zyn::test::HostTest;

const char *k_program = "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;";
const char *k_rules = "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1,10,A,B\n";

std::string customers(int n, const std::string &tail, const std::string &prefix = "")
{
    std::string s = "cust,item\n";
    for (int i = 1; i <= n; i++) s += prefix + std::to_string(i) + ",A\n";
    return s + tail;
}

/* Far more customers than the check used to remember (65536): every one is checked, and
   nothing says the check was partial. */
TEST_F(HostTest, SplitCheckCoversEveryCustomer)
{
    host.write_file("rules.csv", k_rules);
    const int n = 200000;
    struct Case {
        std::string tail;
        const char *warning;   /* null: none */
        const char *count;
    } cases[] = {
        {"", nullptr, nullptr},
        {"199999,A\n", "WARNING: Customer 199999 (observation 200001) appears again", "not adjacent: 1."},
        {"7,A\n150000,A\n7,B\n", "WARNING: Customer 7 (observation 200001) appears again", "not adjacent: 2."},
        {"0,A\n1,A\n0,A\n", "WARNING: Customer 1 (observation 200002) appears again", "not adjacent: 2."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        host.write_file("tx.csv", customers(n, c.tail));
        auto r = host.run(k_program);
        EXPECT_EQ(r.steps.at(0).end_code, 0) << r.log;
        EXPECT_EQ(r.log.find("partial"), std::string::npos) << r.log;
        if (c.warning == nullptr) {
            EXPECT_EQ(r.log.find("not adjacent"), std::string::npos) << r.log;
        } else {
            EXPECT_NE(r.log.find(c.warning), std::string::npos) << r.log;
            EXPECT_NE(r.log.find(c.count), std::string::npos) << r.log;
        }
    }
}

/* ID values longer than a key: hashed, and every key met again confirmed by its text;
   the texts kept for that are bounded, and beyond the bound the check says it is
   partial. */
TEST_F(HostTest, SplitCheckWithLongIdsConfirmsByText)
{
    host.write_file("rules.csv", k_rules);
    host.write_file("tx.schema.json", R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 32767}},
                                                  {"name": "item", "type": "string", "constraints": {"maxLength": 4}}]})");
    host.write_file("tx.csv", customers(3000, "id-3,A\nid-2999,A\nid-3,A\n", "id-"));
    auto r = host.run(k_program);
    EXPECT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_NE(r.log.find("WARNING: Customer id-3 (observation 3001) appears again"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("not adjacent: 2."), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("partial"), std::string::npos) << r.log;

    /* Every customer met again: more texts to compare than SPLIT_CONFIRM_BYTES hold. */
    const int fit = SPLIT_CONFIRM_BYTES / 32776;
    std::string again;
    for (int i = 1; i <= fit + 10; i++) again += "id-" + std::to_string(i) + ",B\n";
    host.write_file("tx.csv", customers(fit + 10, again, "id-"));
    r = host.run(k_program);
    EXPECT_EQ(r.steps.at(0).end_code, 0) << r.log;
    EXPECT_NE(r.log.find("NOTE: The check for customers whose observations are not adjacent was partial"),
              std::string::npos)
        << r.log;

    host.write_file("tx.csv", customers(3000, "", "id-"));   /* none met again: no second reading */
    r = host.run(k_program);
    EXPECT_EQ(r.log.find("not adjacent"), std::string::npos) << r.log;
}

/* Confirmation by text: a key met again whose texts differ (two customers of one hash)
   is no customer met again. The collision is made by hand: a key is marked met again
   though its customer came once. */
TEST_F(HostTest, SplitConfirmCountsOnlyTextsMetAgain)
{
    EXPECT_EQ(host.run_in_step([&] {
                  proc_options opt{};
                  rule_set rs{};
                  start_module_run(&opt, &rs);
                  const std::string a = "customer-a      ", b = "customer-b      ", c = "customer-c      ";
                  auto ids = [](const std::string &t) { return (const uint8_t *)t.data(); };
                  split_check check;
                  ASSERT_EQ(split_check_init(&check, rs.pool, 16), 0);
                  const std::string runs[] = {a, b, a, c};
                  for (int i = 0; i < 4; i++) split_check_run(&check, ids(runs[i]), i + 1);
                  ASSERT_TRUE(split_confirm_needed(&check));
                  ASSERT_EQ(check.hit_count, 1);
                  /* b's key as if another text had had it too */
                  split_check other;
                  ASSERT_EQ(split_check_init(&other, rs.pool, 16), 0);
                  split_check_run(&other, ids(b), 1);
                  split_check_run(&other, ids(c), 2);
                  split_check_run(&other, ids(b), 3);
                  check.hit_keys[check.hit_count++] = other.hit_keys[0];
                  check.last_hit_obs = 4;

                  split_confirm_begin(&check);
                  int more = 1;
                  for (int i = 0; i < 4 && more; i++) more = split_confirm_run(&check, ids(runs[i]), i + 1);
                  split_confirm_end(&check, 1);
                  EXPECT_EQ(check.split_customers, 1);
                  EXPECT_EQ(check.first_obs, 3);
                  EXPECT_EQ(std::string((const char *)check.first_ids, 16), a);
                  EXPECT_EQ(check.partial, 0);
                  split_check_free(&other, rs.pool);
                  split_check_free(&check, rs.pool);
              }),
              -1);
}

}  // namespace
