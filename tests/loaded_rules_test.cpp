/*
** The loaded rule set (zyn/loaded): the rows of the step for the retail example with a
** hierarchy, NO_RHS and INCLUDE ALL_CUST; recommendations as the rows of a TOP= step;
** concurrent baskets (scored and ranked) equal serial ones; a refused load gives the
** step's messages and end code; a bad basket item raises and leaves the set usable,
** also after other sessions ran steps in between; refused memory during a load.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_host.h"
#include "zyn/dataset/value_text.h"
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
    std::string load_log;
    auto rules = zyn::LoadedRules::load(retail_options(), &load_log);
    EXPECT_EQ(load_log.find("ZLOADED"), std::string::npos) << "the load's own data sets are not the caller's: "
                                                           << load_log;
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
    /* With rank: the ranking's candidates are per workspace too. */
    zyn::LoadOptions o = retail_options();
    o.rank = true;
    auto rules = zyn::LoadedRules::load(o);
    /* RULEIDs as text: a missing RULEID (NaN) equals another. */
    auto rows_of = [&](size_t start) {
        std::string out;
        zyn::BasketView b{r.items.data() + start, nullptr, 6};
        for (double id : rules->score_basket(b).rule_ids) out += rule_text(id) + ";";
        for (const char *by : {"confidence", "lift"})
            for (const zyn::Recommendation &rec : rules->recommend_basket(b, 3, by))
                out += rec.item + "/" + rule_text(rec.rule_id) + ";";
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
   scores (or, loaded with rank, recommends) as any other. */
TEST(LoadedRules, EveryRefusedAllocationEndsTheLoadWith1016)
{
    if (std::getenv("ZYN_TEST_HOOKS") == nullptr) GTEST_SKIP() << "FAILALLOC needs ZYN_TEST_HOOKS=1 (ctest sets it)";
    std::vector<std::string_view> basket = {"Milk", "Jam"};
    for (bool rank : {false, true}) {
        zyn::LoadOptions plain = retail_options();
        plain.rank = rank;
        auto loaded = zyn::LoadedRules::load(plain);
        auto want = loaded->score_basket(zyn::basket_of(basket)).rule_ids;
        size_t recommended = rank ? loaded->recommend_basket(zyn::basket_of(basket)).size() : 0;
        int refused = 0;
        for (int n = 1; n < 10000; ++n) {
            zyn::LoadOptions o = plain;
            o.settings = {{"FAILALLOC", std::to_string(n)}};
            try {
                auto rules = zyn::LoadedRules::load(o);
                EXPECT_EQ(rules->score_basket(zyn::basket_of(basket)).rule_ids, want);
                if (rank) {
                    EXPECT_EQ(rules->recommend_basket(zyn::basket_of(basket)).size(), recommended);
                }
                break;
            } catch (const zyn::LoadError &e) {
                ++refused;
                ASSERT_EQ(e.end_code, 1016) << "allocation " << n << ":\n" << e.log;
                ASSERT_NE(e.log.find("ERROR: Out of memory"), std::string::npos) << "allocation " << n << ":\n" << e.log;
            }
        }
        EXPECT_GT(refused, 5);
        if (rank) {
            EXPECT_GT(recommended, 0u);
        }
    }
}

}  // namespace

namespace {

/* Recommendations of a loaded set with rank are the rows a TOP= step writes for the
   same baskets: ties on the measure go to the lower RULEID, then to the rule first in
   RULES (two rules 3); two items of one rule keep its order; an item offered by several
   rules comes once, from the best; an ancestor of a basket item is owned (P of b), and
   so is a basket item (b); a missing measure ranks last and stays missing. */
TEST_F(HostTest, LoadedRecommendationsAreTheRowsOfTop)
{
    host.write_file("rules.csv",
                    "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3\n"
                    "1,1,2,5,50,2,10,a,x,y\n"
                    "2,1,1,5,50,3,10,a,y,\n"
                    "3,1,1,5,90,1,20,a,P,\n"
                    "3,1,1,5,70,1,5,b,z,\n"
                    "3,1,1,5,70,1,6,b,w,\n"
                    "5,1,1,5,,4,1,b,q,\n"
                    "6,1,1,5,60,,30,a,b,\n"
                    "7,1,2,5,70,2,5,c,w,z\n");
    host.write_file("dim.csv", "child,parent\nb,P\nc,P\n");
    host.write_file("tx.csv", "cust,item\n1,a\n1,b\n2,a\n3,b\n3,c\n4,d\n5,c\n");
    std::vector<std::string> cust_text = {"1", "1", "2", "3", "3", "4", "5"};
    std::vector<int64_t> cust = {0, 0, 1, 2, 2, 3, 4};
    std::vector<std::string_view> items = {"a", "b", "a", "b", "c", "d", "c"};

    zyn::LoadOptions o;
    o.rules = "'" + host.path("rules.csv") + "'";
    o.dimension = "'" + host.path("dim.csv") + "'";
    o.dimension_child = "child";
    o.dimension_parent = "parent";
    o.rank = true;
    o.module_path = zyn::test::module_library_path();
    auto rules = zyn::LoadedRules::load(o);

    auto number = [](double v) {
        if (std::isnan(v)) return std::string();
        char buf[zyn::SHORTEST_NUMBER_MAX];
        return std::string(buf, zyn::number_to_chars(v, buf));
    };
    struct Case {
        const char *top, *by_option, *by;
    };
    for (const Case &c : {Case{"all", "conf", "confidence"}, Case{"2", "lift", "lift"}, Case{"1", "support", "support"},
                          Case{"3", "conf", "confidence"}}) {
        auto step = host.run_with_library(std::string("proc cartrec data=tx out=recs top=") + c.top + " by=" +
                                          c.by_option + "; id cust; target item; rules data=rules;"
                                          " dimension data=dim child=child parent=parent; run;");
        ASSERT_EQ(step.steps.at(0).end_code, 0) << step.log;
        std::string want = host.read_file("recs.csv");
        std::optional<int32_t> top;
        if (std::string(c.top) != "all") top = std::stoi(c.top);

        std::string header = "cust,item,RANK,RULEID,CONF,LIFT,SUPPORT\n";
        for (int threads : {1, 2}) {
            zyn::TransactionsView tx{cust.size(), cust.data(), items.data(), nullptr};
            zyn::TableRecommend t = rules->recommend_many(tx, top, c.by, threads);
            std::string got = header;
            for (size_t i = 0, rank = 1; i < t.item.size(); ++i, ++rank) {
                if (i > 0 && t.customer[i] != t.customer[i - 1]) rank = 1;
                size_t first = size_t(std::find(cust.begin(), cust.end(), t.customer[i]) - cust.begin());
                got += cust_text[first] + "," + rules->item_name(t.item[i]) + "," + std::to_string(rank) + "," +
                       number(t.rule_id[i]) + "," + number(t.confidence[i]) + "," + number(t.lift[i]) + "," +
                       number(t.support[i]) + "\n";
            }
            EXPECT_EQ(got, want) << "top=" << c.top << " by=" << c.by << ", " << threads << " threads";
        }
        /* One basket at a time: the same rows. */
        std::string got = header;
        for (size_t r = 0; r < cust.size();) {
            size_t e = r;
            while (e < cust.size() && cust[e] == cust[r]) ++e;
            std::vector<std::string_view> basket(items.begin() + long(r), items.begin() + long(e));
            int rank = 0;
            for (const zyn::Recommendation &rec : rules->recommend_basket(zyn::basket_of(basket), top, c.by))
                got += cust_text[r] + "," + rec.item + "," + std::to_string(++rank) + "," + number(rec.rule_id) + "," +
                       number(rec.confidence) + "," + number(rec.lift) + "," + number(rec.support) + "\n";
            r = e;
        }
        EXPECT_EQ(got, want) << "top=" << c.top << " by=" << c.by << ", one basket at a time";
        if (std::string(c.top) == "all") {
            /* what the case is about: the rows hold each of these */
            for (const char *row : {"1,z,", "1,w,2,3,70,1,6", "2,P,", "5,w,"}) EXPECT_NE(want.find(row), std::string::npos) << row << "\n" << want;
            EXPECT_EQ(want.find("1,P,"), std::string::npos) << want;
            EXPECT_EQ(want.find("1,b,"), std::string::npos) << want;
        }
    }

    /* A set loaded without rank ranks nothing; a measure of another name is refused. */
    o.rank = false;
    std::vector<std::string_view> basket = {"a"};
    EXPECT_THROW(zyn::LoadedRules::load(o)->recommend_basket(zyn::basket_of(basket)), std::invalid_argument);
    EXPECT_THROW(rules->recommend_basket(zyn::basket_of(basket), std::nullopt, "count"), std::invalid_argument);
    EXPECT_THROW(rules->recommend_basket(zyn::basket_of(basket), 0), std::invalid_argument);
}

}  // namespace
