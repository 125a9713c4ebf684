/*
** The OUT= data set: write_out_row's way through the access block (with a data set of
** the test's own), the anonymous-customer test, and OUT= variables and values made by
** a whole run with two ID variables.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/test_host.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/scoring/basket.h"
#include "zyncartr/scoring/output.h"

namespace {

using zyn::test::HostTest;

/* A data set whose write entry records what it was given. */
struct FakeOut {
    host_ds ds{};
    char area[16] = {};
    int writes = 0;
    int32_t write_status = 0;
    double seen_rule_id = 0;
};
FakeOut *g_out = nullptr;
double *g_rule_slot = nullptr;
int g_puts = 0, g_io_calls = 0, g_io_op = 0;
int32_t g_put_status = 0;

int32_t fake_write(ds_access *blk)
{
    g_out->writes++;
    g_out->seen_rule_id = *g_rule_slot;
    EXPECT_EQ(blk->ds, &g_out->ds);
    return g_out->write_status;
}
int32_t fake_rec_put(host_outset *, int32_t)
{
    g_puts++;
    return g_put_status;
}
int32_t fake_io_status(ds_access *, int32_t st, int32_t op)
{
    g_io_calls++;
    g_io_op = op;
    return st == 0 ? 77 : st + 1;
}

TEST_F(HostTest, WriteOutRowGoesThroughTheAccessBlock)
{
    zyn::test::ScopedServices s;
    s->rec_put = fake_rec_put;
    s->io_status = fake_io_status;
    host.run_in_step([&] {
        FakeOut out;
        g_out = &out;
        out.ds.write = fake_write;
        out.ds.record_area = out.area;
        out.ds.record_len = 4;
        ds_access blk{};
        blk.ds = &out.ds;
        char record[4] = {'a', 'b', 'c', 'd'};
        blk.record_buffer = record;
        uint8_t ids[10];
        out_row row{};
        row.access = &blk;
        row.id_buffer = ids;
        row.id_bytes = 10;
        g_rule_slot = &row.rule_id;

        const uint8_t values[10] = {'C', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        EXPECT_EQ(write_out_row(&row, values, 42), 0);
        EXPECT_EQ(std::memcmp(ids, values, 10), 0);
        EXPECT_EQ(out.seen_rule_id, 42);
        EXPECT_EQ(std::memcmp(out.area, "abcd", 4), 0);   /* record buffer copied first */
        EXPECT_EQ(row.rows_written, 1);
        EXPECT_EQ(g_io_calls, 0);

        out.write_status = 5;   /* a refused write is stored and resolved */
        EXPECT_EQ(write_out_row(&row, values, 1), 6);
        EXPECT_EQ(out.ds.status, 5);
        EXPECT_EQ(g_io_op, IO_OP_WRITE);

        out.write_status = 0;   /* the engine asks for attention */
        out.ds.attention = 1;
        EXPECT_EQ(write_out_row(&row, values, 1), 77);

        g_put_status = 9;       /* rec_put refuses: nothing is written */
        int before = out.writes;
        EXPECT_EQ(write_out_row(&row, values, 1), 9);
        EXPECT_EQ(out.writes, before);
        EXPECT_EQ(row.rows_written, 1);
        g_put_status = 0;
        g_out = nullptr;
    });
}

TEST(IdsAllMissing, EveryValueMustBeMissing)
{
    var_ref vars[2] = {};
    vars[0].type = VAR_CHARACTER;
    vars[0].length = 3;
    vars[1].type = VAR_NUMERIC;
    vars[1].length = 8;
    uint8_t v[11];
    auto set = [&](const char *text, double d) {
        std::memcpy(v, text, 3);
        std::memcpy(v + 3, &d, 8);
    };
    double inf = INFINITY;
    struct {
        const char *text;
        double num;
        int want;
    } cases[] = {{"   ", NAN, 1}, {"   ", inf, 1}, {"   ", -inf, 1}, {"  x", NAN, 0}, {"   ", 0.0, 0}, {"   ", 1e308, 0}};
    for (auto &c : cases) {
        set(c.text, c.num);
        EXPECT_EQ(ids_all_missing(v, vars, 2), c.want) << "'" << c.text << "' " << c.num;
    }
    set("   ", 0.0);
    EXPECT_EQ(ids_all_missing(v, vars, 1), 1);   /* only the character value is looked at */
}

/* Two ID variables, a character one of length 10 and a numeric one: OUT= has them with
   their attributes, then RULEID, and their values come back as they went in. */
TEST_F(HostTest, TwoIdVariablesSurviveTheRoundTrip)
{
    host.write_file("tx.csv",
                    "store,visit,item\n"
                    "North Side,1,A\n"
                    "North Side,0.000125,A\n"
                    "\"Q, 5\",-1e+300,B\n"
                    ",,A\n");
    host.write_file("tx.schema.json",
                    R"({"fields": [{"name": "store", "type": "string", "title": "Store name", "constraints": {"maxLength": 10}},
                                   {"name": "visit", "type": "number", "title": "Visit"},
                                   {"name": "item", "type": "string", "constraints": {"maxLength": 4}}]})");
    host.write_file("rules.csv", "SETID,SIZE,COUNT,SUPPORT,CONF,ITEM1,ITEM2\n3,1,1,1,1,A,\n");
    auto r = host.run("proc cartrec data=tx out=scored include all_cust; id store visit; target item; "
                      "rules data=rules; run;");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].end_code, 0) << r.log;
    EXPECT_EQ(host.read_file("scored.csv"),
              "store,visit,RULEID\n"
              "North Side,1,3\n"
              "North Side,0.000125,3\n"
              "\"Q, 5\",-1e+300,\n"
              ",,3\n");
    std::string schema = host.read_file("scored.schema.json");
    auto field = [&](const std::string &name) {
        size_t at = schema.find("\"name\": \"" + name + "\"");
        EXPECT_NE(at, std::string::npos) << schema;
        return schema.substr(at, schema.find('}', at) - at);
    };
    EXPECT_NE(field("store").find("\"maxLength\": 10"), std::string::npos) << schema;
    EXPECT_NE(field("store").find("\"title\": \"Store name\""), std::string::npos) << schema;
    EXPECT_NE(field("visit").find("\"type\": \"number\""), std::string::npos) << schema;
    EXPECT_NE(field("RULEID").find("\"title\": \"Rule ID\""), std::string::npos) << schema;
    EXPECT_LT(schema.find("\"store\""), schema.find("\"visit\""));
    EXPECT_LT(schema.find("\"visit\""), schema.find("\"RULEID\""));
    EXPECT_EQ(schema.find("\"item\""), std::string::npos);
}

}  // namespace

namespace {

/* ID variables whose declared lengths add up past what one row may hold (they once
   overflowed the row's byte count): refused when the statements are checked, naming
   the variable at which the sum went over. */
TEST_F(HostTest, IdValuesTooLongTogetherAreRefused)
{
    const int n = 513;   /* 513 x 32767 bytes is just past 16 MB */
    std::string header, row, fields, ids;
    for (int i = 1; i <= n; i++) {
        std::string name = "c" + std::to_string(i);
        header += name + ",";
        row += "x,";
        fields += R"({"name": ")" + name + R"(", "type": "string", "constraints": {"maxLength": 32767}},)";
        ids += " " + name;
    }
    host.write_file("tx.csv", header + "item\n" + row + "A\n");
    host.write_file("tx.schema.json", R"({"fields": [)" + fields + R"({"name": "item", "type": "string"}]})");
    host.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1,10,A,B\n");
    auto r = host.run("proc cartrec data=tx out=scored; id" + ids + "; target item; rules data=rules; run;");
    EXPECT_EQ(r.steps.at(0).end_code, 3000) << r.log;
    EXPECT_NE(r.log.find("ERROR: The CUSTOMER/ID variables up to c513 take more than 16777216 bytes together."),
              std::string::npos)
        << r.log.substr(0, 400);
    EXPECT_FALSE(host.file_exists("scored.csv"));
}

}  // namespace
