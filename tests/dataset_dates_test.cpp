/*
** Dates, date-times and times keep their type on the way from DATA= to OUT=: through a
** whole run (declared by a schema, inferred, and the retail example), and through the
** writer alone, which writes ISO text that reads back as exactly the value or refuses
** the row.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <regex>

#include "dataset_fixture.h"
#include "support/test_host.h"
#include "zyn/dataset/value_text.h"

namespace {

namespace fs = std::filesystem;
using zyn::ValueKind;
using zyn::test::HostTest;

/* The text of field `name` in a written schema, up to its closing brace. */
std::string schema_field(const std::string &schema, const std::string &name)
{
    // Matches the exact spacing `"name": "day"`, and the closing quote keeps day from matching a
    // longer name such as day2.
    size_t at = schema.find("\"name\": \"" + name + "\"");
    // An absent field gives an empty text, in which the callers' searches for a type find nothing,
    // so their checks fail instead of throwing.
    if (at == std::string::npos) return "";
    // The cut is at the first closing brace after the name, so a type found in the result belongs
    // to this field and not to a later one. A brace inside a title would end it early.
    return schema.substr(at, schema.find('}', at) - at);
}

// One rule, number 3, that needs only item A: ITEM2 is empty. Rows with A are therefore expected
// with RULEID 3 and rows with B with none.
const char *const k_rules = "SETID,SIZE,COUNT,SUPPORT,CONF,ITEM1,ITEM2\n3,1,1,1,1,A,\n";

TEST_F(HostTest, DateDatetimeAndTimeIdsComeBackAsWritten)
{
    // The rows cover a plain day, a moment before 1970 with a fraction (a negative value), all
    // three missing, and the year 1 with a blank and a Z in the date-time. The last comes back as
    // 2024-03-21T08:00:00, so the text is normalised while the value stays.
    host.write_file("tx.csv",
                    "day,at,tm,aisle,item\n"
                    "2024-03-21,2024-03-21T10:30:00,10:30:00,A,A\n"
                    "1969-12-31,1969-12-31T23:59:59.25,23:59:59.5,A,A\n"
                    ",,,A,A\n"
                    "0001-01-01,2024-03-21 08:00:00Z,00:00:00,B,B\n");
    host.write_file("tx.schema.json", R"({"fields": [{"name": "day", "type": "date", "title": "Trip day"},
                                                     {"name": "at", "type": "datetime"},
                                                     {"name": "tm", "type": "time"},
                                                     {"name": "aisle", "type": "string"},
                                                     {"name": "item", "type": "string"}]})");
    host.write_file("rules.csv", k_rules);
    auto r = host.run("proc cartrec data=tx out=scored include all_cust; id day at tm aisle; target item; "
                      "rules data=rules; run;");
    // Asserted, not expected, because the next line indexes steps[0].
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].end_code, 0) << r.log;
    // The B row matches no rule and is still expected, with an empty RULEID, because the run asks
    // for all_cust. The missing row stays three empty fields, not a zero date such as 1970-01-01.
    EXPECT_EQ(host.read_file("scored.csv"),
              "day,at,tm,aisle,RULEID\n"
              "2024-03-21,2024-03-21T10:30:00,10:30:00,A,3\n"
              "1969-12-31,1969-12-31T23:59:59.25,23:59:59.5,A,3\n"
              ",,,A,3\n"
              "0001-01-01,2024-03-21T08:00:00,00:00:00,B,\n");
    std::string schema = host.read_file("scored.schema.json");
    EXPECT_NE(schema_field(schema, "day").find("\"type\": \"date\""), std::string::npos) << schema;
    EXPECT_NE(schema_field(schema, "day").find("\"title\": \"Trip day\""), std::string::npos) << schema;
    EXPECT_NE(schema_field(schema, "at").find("\"type\": \"datetime\""), std::string::npos) << schema;
    EXPECT_NE(schema_field(schema, "tm").find("\"type\": \"time\""), std::string::npos) << schema;
    // The added variable is a plain number, so the date types stay with the variables that had
    // them.
    EXPECT_NE(schema_field(schema, "RULEID").find("\"type\": \"number\""), std::string::npos) << schema;

    /* OUT= read as the DATA= of the next run: the same values and types again */
    r = host.run("proc cartrec data=scored out=again include all_cust; id day at tm; target aisle; "
                 "rules data=rules; run;");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].end_code, 0) << r.log;
    // Here aisle is the target, so its values A and B take the part of the items: the same rule
    // gives the same RULEIDs, and aisle itself is no longer written.
    EXPECT_EQ(host.read_file("again.csv"),
              "day,at,tm,RULEID\n"
              "2024-03-21,2024-03-21T10:30:00,10:30:00,3\n"
              "1969-12-31,1969-12-31T23:59:59.25,23:59:59.5,3\n"
              ",,,3\n"
              "0001-01-01,2024-03-21T08:00:00,00:00:00,\n");
    schema = host.read_file("again.schema.json");
    EXPECT_NE(schema_field(schema, "at").find("\"type\": \"datetime\""), std::string::npos) << schema;
    EXPECT_NE(schema_field(schema, "tm").find("\"type\": \"time\""), std::string::npos) << schema;
}

/* Without a schema, ISO dates and date-times are inferred as such and stay so. */
TEST_F(HostTest, InferredDatesStayDates)
{
    // Column `at` mixes a date-time with a bare date. The whole column is taken as date-time, so
    // 2024-03-22 comes back as midnight, 2024-03-22T00:00:00, while `day` holds bare dates only
    // and stays a date.
    host.write_file("tx.csv",
                    "day,at,item\n"
                    "2024-03-21,2024-03-21T10:30:00,A\n"
                    "2024-03-22,2024-03-22,A\n");
    host.write_file("rules.csv", k_rules);
    auto r = host.run("proc cartrec data=tx out=scored; id day at; target item; rules data=rules; run;");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].end_code, 0) << r.log;
    EXPECT_EQ(host.read_file("scored.csv"),
              "day,at,RULEID\n"
              "2024-03-21,2024-03-21T10:30:00,3\n"
              "2024-03-22,2024-03-22T00:00:00,3\n");
    std::string schema = host.read_file("scored.schema.json");
    EXPECT_NE(schema_field(schema, "day").find("\"type\": \"date\""), std::string::npos) << schema;
    EXPECT_NE(schema_field(schema, "at").find("\"type\": \"datetime\""), std::string::npos) << schema;
}

/* The retail example's trips (ID cust day) keep their days. */
TEST_F(HostTest, RetailExampleWritesIsoDays)
{
    // Two parents up from this source file is the directory that holds both tests and examples. A
    // relative __FILE__ resolves only from the directory the compiler ran in.
    const fs::path retail = fs::path(__FILE__).parent_path().parent_path() / "examples" / "retail";
    ASSERT_TRUE(fs::is_directory(retail)) << retail;
    // The data and schemas are copied to the host's directory, where the run reads and writes, so
    // the example's own directory gets no output.
    for (const auto &e : fs::directory_iterator(retail)) {
        std::string ext = e.path().extension().string();
        if (ext == ".csv" || ext == ".json") fs::copy_file(e.path(), host.dir() / e.path().filename());
    }
    auto r = host.run(dstest::slurp(retail / "basket.zyn"));
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].end_code, 0) << r.log;
    std::string recs = host.read_file("recs.csv");
    ASSERT_EQ(recs.substr(0, recs.find('\n')), "cust,day,RULEID");
    std::string first = recs.substr(recs.find('\n') + 1);
    first = first.substr(0, first.find('\n'));
    // Only the form of the first data row is checked, so the example's rules can change without
    // breaking this test.
    EXPECT_TRUE(std::regex_match(first, std::regex("C[0-9]{4},2024-[0-9]{2}-[0-9]{2},[0-9]+"))) << first;
    EXPECT_NE(schema_field(host.read_file("recs.schema.json"), "day").find("\"type\": \"date\""), std::string::npos);
}

// Fixed values pin the exact text and the limits; random ones then check that parse_value undoes
// iso_exact_text to the last bit.
TEST(IsoExactText, ReadsBackAsTheValue)
{
    // Dates count days and date-times seconds from 1970-01-01; times count seconds from midnight.
    // So 1711017000 is 19803 days and 37800 seconds, which is 2024-03-21T10:30:00. Year 0000 has
    // 366 days, hence -719162 - 366 = -719528 as the lowest date with a text.
    struct Case {
        double v;
        ValueKind kind;
        const char *text;   /* "" : no text */
    } cases[] = {
        {19803, ValueKind::date, "2024-03-21"},
        {-719162, ValueKind::date, "0001-01-01"},
        {-719528, ValueKind::date, "0000-01-01"},
        {-719529, ValueKind::date, ""},
        {2932897, ValueKind::date, ""},   /* 10000-01-01 */
        {19803.5, ValueKind::date, ""},
        {1711017000, ValueKind::datetime, "2024-03-21T10:30:00"},
        {-0.75, ValueKind::datetime, "1969-12-31T23:59:59.25"},
        {0.1, ValueKind::datetime, "1970-01-01T00:00:00.1"},
        {37800, ValueKind::time, "10:30:00"},
        {86399.5, ValueKind::time, "23:59:59.5"},
        {86400, ValueKind::time, ""},
        {-1, ValueKind::time, ""},
        {INFINITY, ValueKind::date, ""},
        {NAN, ValueKind::time, ""},
    };
    for (const Case &c : cases) {
        // The text is taken by its returned length, without relying on a terminating null; length
        // 0 means the value has no text.
        char out[zyn::ISO_EXACT_MAX];
        size_t n = zyn::iso_exact_text(c.v, c.kind, out);
        EXPECT_EQ(std::string(out, n), c.text) << c.v;
    }
    /* random fractions of a second, wherever they lie, read back exactly */
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds make times from 0 up to but below 86400, even rounds date-times from -1e9 to
        // about 3e9 seconds, so both sides of 1970 occur. Shifting by 11 leaves 53 random bits,
        // the full precision of a double.
        bool time = i % 2 != 0;
        double v = time ? std::ldexp(double(rng() >> 11), -53) * 86400
                        : (double(int64_t(rng() % 4000000000u)) - 1e9) + std::ldexp(double(rng() >> 11), -53);
        // Every seventh value gets a power of two as its fraction, such as 0.125, or a whole
        // second when the exponent is 0.
        if (i % 7 == 0) v = std::floor(v) + std::ldexp(1.0, -int(rng() % 30));
        ValueKind kind = time ? ValueKind::time : ValueKind::datetime;
        char out[zyn::ISO_EXACT_MAX];
        size_t n = zyn::iso_exact_text(v, kind, out);
        ASSERT_GT(n, 0u) << v;
        double back = -1;
        ASSERT_TRUE(zyn::parse_value(kind, std::string_view(out, n), &back)) << std::string(out, n);
        // Compared with ==, not within a tolerance, since one lost bit would change the data on
        // each pass.
        EXPECT_EQ(back, v) << std::string(out, n);
    }
}

/* A date variable given a value no date text holds: the row is refused, with the name
   and the value. */
class DateWriteTest : public dstest::DatasetTest {};

// The refusal comes from write, not from rec_put, and leaves the output usable for the next row.
TEST_F(DateWriteTest, RefusesADateWithoutIsoText)
{
    file("d.csv", "day\n2024-03-21\n");
    host_ds *in = open("d");
    std::string err;
    host_ds *out = zyn::open_output({"T", "o", "", false}, {}, &err);
    ASSERT_NE(out, nullptr) << err;
    host_outset *os;
    ASSERT_EQ(svc.out_create(out, 1, 0, &os), 0);
    // The attributes of the input's inferred date variable are reused, which makes the output
    // variable a date too.
    attr_rec a = info(in, 1);
    double day = 19803.5;
    // The output is given the address of `day`, not its value: each rec_put takes what `day` holds
    // then, so it must outlive the last one.
    ASSERT_EQ(svc.out_add_var(os, &a, 0, &day, 8, 0, 0), 0);
    ASSERT_EQ(svc.out_finish(os), 0);
    ds_access blk{};
    blk.ds = out;
    ASSERT_EQ(svc.rec_put(os, 0), 0);
    EXPECT_EQ(zyn::status_text(out->write(&blk)),
              "Data set T.O (o.csv): numeric variable day has the value 19803.5, which is not an ISO date "
              "(YYYY-MM-DD); the row is not written.");
    // The next whole day, 2024-03-22, goes through the same output and block after the refusal.
    day = 19804;
    ASSERT_EQ(svc.rec_put(os, 0), 0);
    EXPECT_EQ(out->write(&blk), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    // Read after the step has ended. The refused row has left neither partial text nor an empty
    // line.
    EXPECT_EQ(dstest::slurp(dir / "o.csv"), "day\n2024-03-22\n");
}

}  // namespace
