/*
** The loaded rule set (zyn/loaded): the rows of the step for the retail example with a
** hierarchy, NO_RHS and INCLUDE ALL_CUST; concurrent baskets equal serial ones; a
** refused load gives the step's messages and end code; a bad basket item raises and
** leaves the set usable, also after other sessions ran steps in between.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_host.h"
#include "zyn/loaded/loaded_rules.h"

namespace {

using zyn::test::HostTest;

const std::string k_retail = (std::filesystem::path(ZYN_TEST_DATA).parent_path().parent_path() / "examples" / "retail").string();

/* The retail transactions: customer number per row (runs of equal cust), products. */
struct Retail {
    std::vector<std::string> cust_text, product;
    std::vector<int64_t> cust;
    std::vector<std::string_view> items;
};

Retail read_retail()
{
    Retail r;
    std::ifstream in(k_retail + "/trans.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t a = line.find(','), b = line.rfind(',');
        r.cust_text.push_back(line.substr(0, a));
        r.product.push_back(line.substr(b + 1));
    }
    for (size_t i = 0; i < r.cust_text.size(); ++i)
        r.cust.push_back(i == 0 ? 0 : r.cust.back() + (r.cust_text[i] != r.cust_text[i - 1]));
    r.items.assign(r.product.begin(), r.product.end());
    return r;
}

zyn::LoadOptions retail_options()
{
    zyn::LoadOptions o;
    o.rules = "retail.catrules";
    o.hierarchy = {"retail.prodcat", "retail.catdept"};
    o.no_rhs = true;
    o.include_all = true;
    o.libraries = {{"RETAIL", k_retail}};
    o.module_path = zyn::test::module_library_path();
    return o;
}

std::string rule_text(double id) { return std::isnan(id) ? "" : std::to_string(int64_t(id)); }

TEST_F(HostTest, LoadedRulesWriteTheRowsOfTheStep)
{
    host.add_library("RETAIL", k_retail);
    auto step = host.run_with_library(
        "proc cartrec data=retail.trans out=scores no_rhs include all_cust; id cust; target product;"
        " rules data=retail.catrules; hierarchy data=retail.prodcat retail.catdept; run;");
    ASSERT_EQ(step.steps.at(0).end_code, 0) << step.log;
    std::string want = host.read_file("scores.csv");

    Retail r = read_retail();
    auto rules = zyn::LoadedRules::load(retail_options());
    for (int threads : {1, 3}) {
        zyn::TransactionsView tx{r.cust.size(), r.cust.data(), r.items.data(), nullptr};
        zyn::TableScore s = rules->score_many(tx, threads);
        std::vector<size_t> first(size_t(r.cust.back() + 1));
        for (size_t i = r.cust.size(); i-- > 0;) first[size_t(r.cust[i])] = i;
        std::string got = "cust,RULEID\n";
        for (size_t i = 0; i < s.rule_id.size(); ++i)
            got += r.cust_text[first[size_t(s.customer[i])]] + "," + rule_text(s.rule_id[i]) + "\n";
        EXPECT_EQ(got, want) << threads << " threads";
    }
}

TEST(LoadedRules, ConcurrentBasketsEqualSerialOnes)
{
    Retail r = read_retail();
    auto rules = zyn::LoadedRules::load(retail_options());
    /* RULEIDs as text: a missing RULEID (NaN) equals another. */
    auto rows_of = [&](size_t start) {
        std::string out;
        for (double id : rules->score_basket({r.items.data() + start, nullptr, 6}).rule_ids) out += rule_text(id) + ";";
        return out;
    };
    std::vector<std::string> serial;
    for (size_t start = 0; start + 6 <= r.items.size(); start += 3) serial.push_back(rows_of(start));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (size_t k = size_t(t); k < serial.size(); k += 2)
                    if (rows_of(3 * k) != serial[k]) mismatches[size_t(t)]++;
        });
    for (std::thread &t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST_F(HostTest, RefusedLoadGivesTheStepsMessagesAndCode)
{
    host.write_file("bad.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,1,1,1,a,b\n2,-1,1,1,1,1,1,a,c\n");
    host.write_file("tx.csv", "cust,item\n1,a\n");
    auto step = host.run_with_library("proc cartrec data=tx out=o; id cust; target item; rules data=bad; run;");
    ASSERT_EQ(step.steps.at(0).end_code, 1012);
    zyn::LoadOptions o;
    o.rules = "'" + host.path("bad.csv") + "'";
    o.module_path = zyn::test::module_library_path();
    try {
        zyn::LoadedRules::load(o);
        FAIL() << "loaded";
    } catch (const zyn::LoadError &e) {
        EXPECT_EQ(e.end_code, 1012);
        EXPECT_NE(e.log.find("ERROR: RULES observation 2: LHS = -1 is negative."), std::string::npos) << e.log;
        EXPECT_NE(step.log.find("ERROR: RULES observation 2: LHS = -1 is negative."), std::string::npos) << step.log;
    }
    /* Text that is no data set name would be read as statements. */
    o.rules = "bad; proc cartrec";
    EXPECT_THROW(zyn::LoadedRules::load(o), std::invalid_argument);
}

TEST_F(HostTest, BadBasketRaisesAndTheSetStaysUsable)
{
    auto rules = zyn::LoadedRules::load(retail_options());
    std::vector<std::string_view> good = {"Milk", "Jam"}, bad = {"Milk", "Dairy"};
    auto want = rules->score_basket(zyn::basket_of(good)).rule_ids;
    ASSERT_FALSE(want.empty());
    try {
        rules->score_basket(zyn::basket_of(bad));
        FAIL() << "scored";
    } catch (const zyn::BasketError &e) {
        EXPECT_EQ(e.end_code, 1008);
        EXPECT_NE(std::string(e.what()).find("Transaction item \"Dairy\" also appears in the"), std::string::npos);
    }
    /* Another session runs a step through the same module in between. */
    host.add_library("RETAIL", k_retail);
    ASSERT_EQ(host.run_with_library("proc cartrec data=retail.trans out=s; id cust; target product;"
                                    " rules data=retail.assoc; run;").steps.at(0).end_code, 0);
    EXPECT_EQ(rules->score_basket(zyn::basket_of(good)).rule_ids, want);
    EXPECT_GT(rules->work_bytes(), 0);
}

}  // namespace

namespace {

/* Memory refused at every point of a load (FAILALLOC=1, 2, ...) ends it with 1016 and
   the step's line naming what could not be had, until a load completes; that one
   scores as any other. */
TEST(LoadedRules, EveryRefusedAllocationEndsTheLoadWith1016)
{
    if (std::getenv("ZYN_TEST_HOOKS") == nullptr) GTEST_SKIP() << "FAILALLOC needs ZYN_TEST_HOOKS=1 (ctest sets it)";
    std::vector<std::string_view> basket = {"Milk", "Jam"};
    auto want = zyn::LoadedRules::load(retail_options())->score_basket(zyn::basket_of(basket)).rule_ids;
    int refused = 0;
    for (int n = 1; n < 10000; ++n) {
        zyn::LoadOptions o = retail_options();
        o.settings = {{"FAILALLOC", std::to_string(n)}};
        try {
            auto rules = zyn::LoadedRules::load(o);
            EXPECT_EQ(rules->score_basket(zyn::basket_of(basket)).rule_ids, want);
            break;
        } catch (const zyn::LoadError &e) {
            ++refused;
            ASSERT_EQ(e.end_code, 1016) << "allocation " << n << ":\n" << e.log;
            ASSERT_NE(e.log.find("ERROR: Out of memory"), std::string::npos) << "allocation " << n << ":\n" << e.log;
        }
    }
    EXPECT_GT(refused, 5);
}

}  // namespace
