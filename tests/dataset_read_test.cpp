/*
** Reading data sets through the routine table: inferred and schema-described members,
** both binding kinds, descriptions, data set options, and the messages of malformed
** files and of members that cannot be opened.
*/
#include "dataset_fixture.h"
#include "support/test_host.h"

namespace {

using dstest::Bind;
using dstest::format_of;
using dstest::label_of;
using dstest::name_of;

class ReadTest : public dstest::DatasetTest {};

const char *k_inferred =
    "cust,item,qty,day,when,note\r\n"
    "1,apple,3,2024-01-02,2024-01-02T10:00:00,\"x, y\"\r\n"
    "2,pear,,2024-01-03,2024-01-03 11:30:15,\r\n"
    "-10,kiwi,2.5,2024-01-04,2024-01-04T00:00:00Z,z\r\n";

TEST_F(ReadTest, InferredDescriptions)
{
    file("tx.csv", k_inferred);
    host_ds *ds = open("tx");
    int64_t n = 0;
    ASSERT_EQ(svc.ds_info(ds, DS_INFO_VAR_COUNT, &n), 0);
    EXPECT_EQ(n, 6);
    ASSERT_EQ(svc.ds_info(ds, DS_INFO_OBS_COUNT, &n), 0);
    EXPECT_EQ(n, 3);
    struct Expect {
        const char *name;
        int type;
        int32_t length;
        int16_t width;
    } expect[] = {{"cust", VAR_NUMERIC, 8, 12}, {"item", VAR_CHARACTER, 5, 5}, {"qty", VAR_NUMERIC, 8, 12},
                  {"day", VAR_NUMERIC, 8, 10},  {"when", VAR_NUMERIC, 8, 19},  {"note", VAR_CHARACTER, 4, 4}};
    for (int v = 1; v <= 6; ++v) {
        attr_rec a = info(ds, v);
        const Expect &e = expect[v - 1];
        EXPECT_EQ(name_of(a), e.name);
        EXPECT_EQ(a.type, e.type) << e.name;
        EXPECT_EQ(a.length, e.length) << e.name;
        EXPECT_EQ(a.text_width, e.width) << e.name;
        EXPECT_EQ(a.label_len, 0);
        EXPECT_EQ(a.format_len, 0);
    }
    attr_rec a;
    EXPECT_NE(svc.var_info(ds, 7, &a), 0);
    EXPECT_NE(svc.var_info(ds, 0, &a), 0);
}

TEST_F(ReadTest, InferredValuesAsTextAndInternal)
{
    file("tx.csv", k_inferred);
    host_ds *ds = open("tx");
    auto rows = read_all(ds, {{1, BIND_TEXT, 12},
                              {2, BIND_TEXT, 6},
                              {3, BIND_INTERNAL, 8},
                              {3, BIND_TEXT, 12},
                              {4, BIND_TEXT, 10},
                              {4, BIND_INTERNAL, 8},
                              {5, BIND_INTERNAL, 8},
                              {5, BIND_TEXT, 19},
                              {6, BIND_INTERNAL, 4},
                              {2, BIND_INTERNAL, 3}});
    std::vector<std::vector<std::string>> expect = {
        {"           1", "apple ", "3", "           3", "2024-01-02", "19724", "1704189600", "2024-01-02T10:00:00",
         "x, y", "app"},
        {"           2", "pear  ", "NaN", "           .", "2024-01-03", "19725", "1704281415", "2024-01-03T11:30:15",
         "    ", "pea"},
        {"         -10", "kiwi  ", "2.5", "         2.5", "2024-01-04", "19726", "1704326400", "2024-01-04T00:00:00",
         "z   ", "kiw"},
    };
    EXPECT_EQ(rows, expect);
}

/* Whole numbers take a short way (up to eight digits), a longer one (up to 15 digits
   or a sign) or the general parser; every way gives the value the text means, and a
   text that is no number fails with its place. */
TEST_F(ReadTest, NumbersTakeEveryWayToTheirValue)
{
    struct Case {
        const char *text;
        double value;   /* NaN: missing */
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"42", 42},
        {"305", 305},
        {"4096", 4096},
        {"65536", 65536},
        {"100000", 100000},
        {"7654321", 7654321},
        {"00000001", 1},
        {"12345678", 12345678},
        {"99999999", 99999999},
        {"123456789", 123456789},
        {"000000000000042", 42},
        {"999999999999999", 999999999999999},
        {"1234567890123456", 1234567890123456},
        {"-5", -5},
        {"-12345678", -12345678},
        {"+5", 5},
        {" 7 ", 7},
        {"2.5", 2.5},
        {"1e3", 1000},
        {"", NAN},
        {"  ", NAN},
    };
    const char *const bad[] = {"1x", "x1", "12345a78", "1/2", "-", "--1", "1 2", "0x10"};
    std::string text = "n,i\n";
    for (const Case &c : cases) text += std::string(c.text) + ",1\n";
    file("n.csv", text);
    file("n.schema.json", R"({"fields":[{"name":"n","type":"number"},{"name":"i","type":"integer"}]})");
    auto rows = read_all(open("n"), {{1, BIND_INTERNAL, 8}, {2, BIND_INTERNAL, 8}});
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t r = 0; r < rows.size(); ++r) {
        char t[40];
        std::snprintf(t, sizeof t, "%.17g", cases[r].value);
        EXPECT_EQ(rows[r][0], std::isnan(cases[r].value) ? "NaN" : t) << "'" << cases[r].text << "'";
        EXPECT_EQ(rows[r][1], "1");
    }
    for (const char *b : bad) {
        zyn::end_step_datasets(false);
        zyn::clear_csv_cache();
        file("n.csv", std::string("n,i\n1,1\n") + b + ",2\n");
        int32_t st = 0;
        rows = read_all(open("n"), {{1, BIND_INTERNAL, 8}}, &st);
        EXPECT_EQ(rows.size(), 1u) << b;
        EXPECT_EQ(zyn::status_text(st), "Data set T.N (n.csv), line 3, column 1: '" + std::string(b) +
                                            "' is not a number for numeric variable n.");
    }
}

TEST_F(ReadTest, InferenceFallsBackToCharacterOnMixedValues)
{
    file("m.csv", "a,b,c,d,e\n1,2024-01-01,x,,1\n2,2024-01-02T00:00:00,3,,2024-01-01\n");
    host_ds *ds = open("m");
    EXPECT_EQ(info(ds, 1).type, VAR_NUMERIC);
    EXPECT_EQ(info(ds, 2).type, VAR_NUMERIC);      /* dates and date-times: date-times */
    EXPECT_EQ(info(ds, 2).text_width, 19);
    EXPECT_EQ(info(ds, 3).type, VAR_CHARACTER);
    EXPECT_EQ(info(ds, 4).type, VAR_NUMERIC);      /* nothing but empty values */
    EXPECT_EQ(info(ds, 5).type, VAR_CHARACTER);    /* a number and a date do not mix */
    EXPECT_EQ(info(ds, 5).length, 10);
    auto rows = read_all(ds, {{2, BIND_TEXT, 19}, {4, BIND_INTERNAL, 8}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "2024-01-01T00:00:00");
    EXPECT_EQ(rows[0][1], "NaN");
}

/* Without a schema, a column is numeric only when its texts are the numbers' own texts:
   codes such as 00101, +5 or 1.50 would come back as other texts (101, 5, 1.5) and no
   longer match the same texts elsewhere, so they stay character, whole. */
/* A file of a header alone says nothing of numbers: its columns are character, so an ID
   or TARGET of such a member draws no warning about a numeric variable. A column of
   blanks in a file with rows stays numeric (missing values). */
TEST_F(ReadTest, HeaderAloneGivesCharacterColumns)
{
    file("h.csv", "cust,item\n");
    file("b.csv", "cust,item\nc1, \n");
    host_ds *h = open("h");
    EXPECT_EQ(info(h, 1).type, VAR_CHARACTER);
    EXPECT_EQ(info(h, 2).type, VAR_CHARACTER);
    EXPECT_EQ(info(open("b"), 2).type, VAR_NUMERIC);
    zyn::end_step_datasets(false);
    zyn::test::TestHost host;
    host.write_file("tx.csv", "cust,item\n");
    host.write_file("r.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,50,1,1,a,b\n");
    auto r = host.run("proc cartrec data=tx out=o; id cust; target item; rules data=r; run;");
    EXPECT_EQ(r.log.find("must be categorical"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("No observations in the input data set"), std::string::npos) << r.log;
}

TEST_F(ReadTest, InferenceKeepsTextsThatAreNotTheirNumbersOwn)
{
    struct Case {
        const char *text;
        bool numeric;
    } cases[] = {
        {"101", true}, {"-7", true}, {"0", true}, {"2.5", true}, {"-0.125", true}, {"100000", true},
        {" 42 ", true},   /* blanks around a value are no part of it */
        {"00101", false}, {"-007", false}, {"+5", false}, {"1.50", false}, {"2.0", false}, {"3.", false},
        {".5", false}, {"1e3", false}, {"12345678901234567890", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        zyn::end_step_datasets(false);
        zyn::clear_csv_cache();
        file("c.csv", std::string("id,other\n") + c.text + ",1\n7,2\n");
        host_ds *ds = open("c");
        EXPECT_EQ(info(ds, 1).type, c.numeric ? VAR_NUMERIC : VAR_CHARACTER);
        EXPECT_EQ(info(ds, 2).type, VAR_NUMERIC);
        if (!c.numeric) {
            auto rows = read_all(ds, {{1, BIND_TEXT, 20}});
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0][0].substr(0, std::strlen(c.text)), c.text);
        }
    }
}

/* Zeros after the decimals, as float writers put them (pandas: 80.0; fixed decimals:
   2.50), are numbers when the whole column is written one way; a column that writes one
   number two ways (2 and 2.0, 2.5 and 2.50) would merge two of its items, so it stays
   character. */
TEST_F(ReadTest, PaddedDecimalsAreNumbersWhenTheColumnWritesOneWay)
{
    struct Case {
        const char *values;   /* the column's values, one a line */
        bool numeric;
        const char *first;    /* the first value as a number's text */
    } cases[] = {
        {"80.0\n0.5\n66.66666666666667\n-3.0", true, "80"},   /* pandas to_csv of floats */
        {"2.50\n1.25\n3.00", true, "2.5"},                     /* two decimals throughout */
        {"1.0\n1e-05", true, "1"},
        {"2\n2.0", false, nullptr},
        {"2.5\n2.50", false, nullptr},
        {"80.00\n0.5", false, nullptr},
        {"1.0\n007", false, nullptr},
        {"1.0\n+2.0", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        zyn::end_step_datasets(false);
        zyn::clear_csv_cache();
        file("p.csv", std::string("conf\n") + c.values + "\n");
        host_ds *ds = open("p");
        EXPECT_EQ(info(ds, 1).type, c.numeric ? VAR_NUMERIC : VAR_CHARACTER);
        if (!c.numeric) continue;
        std::string text = read_all(ds, {{1, BIND_TEXT, 12}}).at(0).at(0);   /* right-aligned */
        EXPECT_EQ(text.substr(text.find_first_not_of(' ')), c.first);
    }
}

/* Lines that end in CR alone (old spreadsheet exports) are rows like LF and CRLF ones,
   for reading, inference and the row count; a CR inside a CRLF file is no line end. */
TEST_F(ReadTest, LinesEndingInCarriageReturnAlone)
{
    for (const char *text : {"cust,item\r1,a\r\r2,\"b\"\r", "cust,item\r1,a\r\r2,\"b\"", "cust,item\r\n1,a\r\n\r\n2,b\r\n"}) {
        zyn::end_step_datasets(false);
        zyn::clear_csv_cache();
        file("cr.csv", text);
        host_ds *ds = open("cr");
        int64_t n = 0;
        EXPECT_EQ(svc.ds_info(ds, DS_INFO_OBS_COUNT, &n), 0);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(info(ds, 1).type, VAR_NUMERIC);
        EXPECT_EQ(info(ds, 2).length, 1);
        EXPECT_EQ(read_all(ds, {{1, BIND_INTERNAL, 8}, {2, BIND_TEXT, 1}}),
                  (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", "b"}}));
    }
    zyn::end_step_datasets(false);
    zyn::clear_csv_cache();
    file("mixed.csv", "k,v\n1,\"a\rb\"\n");
    EXPECT_EQ(read_all(open("mixed"), {{2, BIND_TEXT, 3}}), (std::vector<std::vector<std::string>>{{"a\rb"}}));
}

TEST_F(ReadTest, SchemaDescribesTheVariables)
{
    file("s.csv", "id,name,amt,rate,d,t\n7,Ann,3,0.125,2020-02-29,23:59:58\n8,Bo,,12345678.9,,00:00:01\n");
    file("s.schema.json", R"({"fields": [
        {"name": "id", "type": "integer", "title": "Customer ID", "format": "BEST8."},
        {"name": "name", "type": "string", "title": "Name", "constraints": {"maxLength": 10}},
        {"name": "amt", "type": "number", "format": "F10.2"},
        {"name": "rate", "type": "number", "format": "8."},
        {"name": "d", "type": "date", "format": "DATE9."},
        {"name": "t", "type": "time"}]})");
    host_ds *ds = open("S");
    attr_rec id = info(ds, 1);
    EXPECT_EQ(label_of(id), "Customer ID");
    EXPECT_EQ(format_of(id), "BEST8.");
    EXPECT_EQ(id.text_width, 8);
    attr_rec name = info(ds, 2);
    EXPECT_EQ(name.type, VAR_CHARACTER);
    EXPECT_EQ(name.length, 10);
    EXPECT_EQ(name.text_width, 10);
    EXPECT_EQ(info(ds, 3).text_width, 10);
    EXPECT_EQ(info(ds, 4).text_width, 8);
    EXPECT_EQ(info(ds, 5).text_width, 10);   /* date kinds keep their ISO width */
    EXPECT_EQ(format_of(info(ds, 5)), "DATE9.");
    EXPECT_EQ(info(ds, 6).text_width, 8);
    auto rows = read_all(ds, {{1, BIND_TEXT, 8}, {2, BIND_INTERNAL, 10}, {3, BIND_TEXT, 10}, {4, BIND_TEXT, 8},
                              {5, BIND_INTERNAL, 8}, {6, BIND_TEXT, 8}, {6, BIND_INTERNAL, 8}});
    std::vector<std::vector<std::string>> expect = {
        {"       7", "Ann       ", "      3.00", "       0", "18321", "23:59:58", "86398"},
        {"       8", "Bo        ", "         .", "12345679", "NaN", "00:00:01", "1"},
    };
    EXPECT_EQ(rows, expect);
}

TEST_F(ReadTest, FindVarIgnoresCaseAndTrailingBlanks)
{
    file("tx.csv", k_inferred);
    host_ds *ds = open("tx");
    int32_t num = 0;
    EXPECT_EQ(svc.ds_find_var(ds, "ITEM    ", 8, &num, 0), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(svc.ds_find_var(ds, "Note", 4, &num, 0), 0);
    EXPECT_EQ(num, 6);
    int32_t st = svc.ds_find_var(ds, "ITEM3   ", 8, &num, 0);
    EXPECT_TRUE(host_failed(st));
    EXPECT_EQ(zyn::status_text(st), "Variable ITEM3 is not in data set T.TX.");
}

TEST_F(ReadTest, DataSetOptions)
{
    file("n.csv", "k,v,w\n1,a,x\n2,b,y\n3,c,z\n4,d,q\n5,e,r\n");
    struct OptCase {
        zyn::DatasetOptions opt;
        int64_t vars, obs;
        std::vector<std::string> first_column;
    } cases[] = {
        {{}, 3, 5, {"1", "2", "3", "4", "5"}},
        {{2, 2, {}, {}}, 3, 1, {"2"}},
        {{4, std::nullopt, {}, {}}, 3, 4, {"1", "2", "3", "4"}},
        {{std::nullopt, 4, {}, {}}, 3, 2, {"4", "5"}},
        {{0, std::nullopt, {}, {}}, 3, 0, {}},
        {{3, 9, {}, {}}, 3, 0, {}},
        {{std::nullopt, std::nullopt, {"w", "K"}, {}}, 2, 5, {"1", "2", "3", "4", "5"}},
        {{std::nullopt, std::nullopt, {}, {"K"}}, 2, 5, {"a", "b", "c", "d", "e"}},
    };
    for (const OptCase &c : cases) {
        host_ds *ds = open("n", c.opt);
        int64_t n = -1;
        ASSERT_EQ(svc.ds_info(ds, DS_INFO_VAR_COUNT, &n), 0);
        EXPECT_EQ(n, c.vars);
        ASSERT_EQ(svc.ds_info(ds, DS_INFO_OBS_COUNT, &n), 0);
        EXPECT_EQ(n, c.obs);
        std::vector<std::string> got;
        for (auto &r : read_all(ds, {{1, BIND_TEXT, 1}})) got.push_back(r[0]);
        EXPECT_EQ(got, c.first_column);
    }
    EXPECT_EQ(open_error("n", {std::nullopt, std::nullopt, {"nope"}, {}}),
              "Variable NOPE named in KEEP= is not in data set T.N.");
    EXPECT_EQ(open_error("n", {std::nullopt, 0, {}, {}}), "FIRSTOBS= of data set T.N must be 1 or more.");
}

TEST_F(ReadTest, ValueThatIsNotANumberNamesFileLineAndColumn)
{
    zyn::assign_library("WORK", dir.string());
    std::string text = "id,name,QTY\n";
    for (int i = 1; i <= 10; ++i) text += std::to_string(i) + ",n" + std::to_string(i) + "," + std::to_string(i * 2) + "\n";
    text += "11,n11,abc\n12,n12,4\n";
    file("tx.csv", text);
    file("tx.schema.json", R"({"fields":[{"name":"id","type":"integer"},{"name":"name"},{"name":"qty","type":"number"}]})");
    std::string err;
    host_ds *ds = zyn::open_input({"", "TX", "", false}, {}, &err);
    ASSERT_NE(ds, nullptr) << err;
    int32_t st = 0;
    auto rows = read_all(ds, {{1, BIND_INTERNAL, 8}}, &st);
    EXPECT_EQ(rows.size(), 10u);
    ASSERT_TRUE(host_failed(st));
    EXPECT_FALSE(host_is_eod(st));
    EXPECT_EQ(zyn::status_text(st), "Data set WORK.TX (tx.csv), line 12, column 3: 'abc' is not a number for "
                                    "numeric variable QTY.");
    /* The failure stays: reading again gives it again, not a later row. */
    ds_access blk{};
    blk.ds = ds;
    EXPECT_EQ(ds->read_next(&blk), st);
}

TEST_F(ReadTest, MalformedFilesFailWithTheirPlace)
{
    struct BadCase {
        std::string csv, schema, message;
        size_t good_rows;
    } cases[] = {
        {"a,b\n1,2\n3\n", "", "Data set T.X (x.csv), line 3, column 2: the row has 1 value but the header names 2 variables.", 1},
        {"a,b\n1,2\n3,4,5\n", "", "Data set T.X (x.csv), line 3, column 3: the row has 3 values but the header names 2 variables.", 1},
        /* a short row read on the inline path, a good row after it: refused, not passed over */
        {"a,b\n1,2\n3\n4,5\n", R"({"fields":[{"name":"a","type":"integer"},{"name":"b","type":"integer"}]})",
         "Data set T.X (x.csv), line 3, column 2: the row has 1 value but the header names 2 variables.", 1},
        {"a,b\n1,2\n3,\"4\n5\n", "", "Data set T.X (x.csv), line 3, column 2: a quoted value is not closed before the end of the file.", 1},
        {"a,b\n1,x\n2,toolong\n", R"({"fields":[{"name":"a","type":"integer"},{"name":"b","constraints":{"maxLength":3}}]})",
         "Data set T.X (x.csv), line 3, column 2: the value of 7 bytes is longer than the length 3 of character variable b.", 1},
        {"a,b\n1.5,x\n", R"({"fields":[{"name":"a","type":"integer"},{"name":"b"}]})",
         "Data set T.X (x.csv), line 2, column 1: '1.5' is not an integer for numeric variable a.", 0},
        {"a,b\n1,\"x\ny\"\n2024-02-30,z\n", R"({"fields":[{"name":"a","type":"date"},{"name":"b"}]})",
         "Data set T.X (x.csv), line 2, column 1: '1' is not an ISO date (YYYY-MM-DD) for numeric variable a.", 0},
        {"a,b\n2024-01-01,\"x\ny\"\n2024-02-30,z\n", R"({"fields":[{"name":"a","type":"date"},{"name":"b"}]})",
         "Data set T.X (x.csv), line 4, column 1: '2024-02-30' is not an ISO date (YYYY-MM-DD) for numeric variable a.", 1},
    };
    for (const BadCase &c : cases) {
        file("x.csv", c.csv);
        std::filesystem::remove(dir / "x.schema.json");
        if (!c.schema.empty()) file("x.schema.json", c.schema);
        zyn::clear_csv_cache();
        std::string err;
        host_ds *ds = zyn::open_input({"T", "x", "", false}, {}, &err);
        if (ds == nullptr) {
            /* without a schema, inference reads the whole file and finds it at open */
            EXPECT_EQ(err, c.message);
            continue;
        }
        int32_t st = 0;
        int32_t nvars = 2;
        std::vector<Bind> binds;
        for (int32_t v = 1; v <= nvars; ++v) binds.push_back({v, BIND_TEXT, 12});
        auto rows = read_all(ds, binds, &st);
        EXPECT_EQ(rows.size(), c.good_rows) << c.message;
        EXPECT_EQ(zyn::status_text(st), c.message);
    }
}

TEST_F(ReadTest, OpenFailures)
{
    file("dup.csv", "a,B,b\n1,2,3\n");
    file("noname.csv", "a,,c\n");
    file("empty.csv", "");
    file("bad.csv", "a,b\n1,2\n");
    file("bad.schema.json", R"({"fields":[{"name":"a"},{"name":"c"}]})");
    file("few.csv", "a,b\n1,2\n");
    file("few.schema.json", R"({"fields":[{"name":"a"}]})");
    file("typ.csv", "a\n1\n");
    file("typ.schema.json", R"({"fields":[{"name":"a","type":"boolean"}]})");
    file("json.csv", "a\n1\n");
    file("json.schema.json", "{not json");
    file("Twice.csv", "a\n1\n");
    file("twice.CSV", "a\n1\n");
    EXPECT_EQ(open_error("dup"), "Data set T.DUP (dup.csv): columns 2 and 3 are both named b.");
    EXPECT_EQ(open_error("noname"), "Data set T.NONAME (noname.csv): column 2 has no name in the header row.");
    EXPECT_EQ(open_error("empty"), "Data set T.EMPTY (empty.csv): the file is empty: it has no header row.");
    EXPECT_EQ(open_error("bad"), "Data set T.BAD (bad.csv): column 2 is named b in the file but c in the schema "
                                 "bad.schema.json.");
    EXPECT_EQ(open_error("few"), "Data set T.FEW (few.csv): the schema few.schema.json lists 1 fields but the file "
                                 "has 2 columns.");
    EXPECT_EQ(open_error("typ"), "Data set T.TYP (typ.csv): the schema typ.schema.json field 1 (a) has the "
                                 "unsupported type \"boolean\".");
    EXPECT_EQ(open_error("json"), "Data set T.JSON (json.csv): the schema json.schema.json is not valid JSON.");
    EXPECT_EQ(open_error("twice"), "Data set T.TWICE: both Twice.csv and twice.CSV match; rename one of them.");
    EXPECT_EQ(open_error("absent"), "Data set T.ABSENT does not exist (no absent.csv in " + dir.string() + ").");
    std::string err;
    /* a quoted path that names a folder is not said to be missing */
    EXPECT_EQ(zyn::open_input({"", "", dir.string(), true}, {}, &err), nullptr);
    EXPECT_EQ(err, "Data set '" + dir.string() + "': " + dir.string() + " is a folder, not a file; a data set is read from a file.");
    EXPECT_EQ(zyn::open_input({"NOLIB", "x", "", false}, {}, &err), nullptr);
    EXPECT_EQ(err, "Library NOLIB is not assigned.");
}

TEST_F(ReadTest, MembersAndSchemasMatchWithoutRegardToCase)
{
    file("Mixed.CSV", "Name\nx\n");
    file("MIXED.Schema.JSON", R"({"fields":[{"name":"NAME","title":"The name","constraints":{"maxLength":3}}]})");
    host_ds *ds = open("mixed");
    EXPECT_EQ(label_of(info(ds, 1)), "The name");
    EXPECT_EQ(info(ds, 1).length, 3);
    EXPECT_EQ(zyn::dataset_display_name(ds), "T.MIXED");
    auto vars = zyn::dataset_variables(ds);
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0].name, "Name");
    EXPECT_EQ(vars[0].type, VAR_CHARACTER);
}

TEST_F(ReadTest, PathNamesAndRereading)
{
    file("p.csv", "a\n1\n2\n");
    std::string err;
    host_ds *ds = zyn::open_input({"", "", (dir / "p.csv").string(), true}, {}, &err);
    ASSERT_NE(ds, nullptr) << err;
    EXPECT_EQ(read_all(ds, {{1, BIND_TEXT, 2}}).size(), 2u);
    EXPECT_EQ(read_all(ds, {{1, BIND_TEXT, 2}}).size(), 2u);   /* read_begin starts over */
    EXPECT_EQ(svc.ds_close(ds, 0), 0);
    EXPECT_EQ(zyn::open_dataset_count(), 1u);
    zyn::end_step_datasets(true);
    EXPECT_EQ(zyn::open_dataset_count(), 0u);
}

TEST_F(ReadTest, BindingMistakesAreStatuses)
{
    file("tx.csv", k_inferred);
    host_ds *ds = open("tx");
    host_recset *rs = nullptr;
    ASSERT_EQ(svc.rec_create(ds, 1, &rs), 0);
    double d;
    char c[4];
    EXPECT_NE(svc.rec_bind_var(rs, 1, 0, &d, 4, BIND_INTERNAL, 0, 0), 0);   /* numeric takes 8 bytes */
    EXPECT_NE(svc.rec_bind_var(rs, 9, 0, &d, 8, BIND_INTERNAL, 0, 0), 0);
    EXPECT_NE(svc.rec_bind_var(rs, 1, 0, &d, 8, 5, 0, 0), 0);
    EXPECT_EQ(svc.rec_bind_var(rs, 1, 0, &d, 8, BIND_INTERNAL, 0, 0), 0);
    EXPECT_NE(svc.rec_bind_var(rs, 2, 0, c, 4, BIND_TEXT, 0, 0), 0);        /* made for one */
    EXPECT_NE(svc.rec_get(rs, 0), 0);                                        /* nothing read yet */
    EXPECT_EQ(svc.ds_declare_vars(ds, DS_DECLARE_READ, std::vector<int32_t>{1, 2}.data(), 2), 0);
    EXPECT_NE(svc.ds_declare_vars(ds, DS_DECLARE_READ, std::vector<int32_t>{1, 7}.data(), 2), 0);
    int64_t n;
    EXPECT_NE(svc.ds_info(ds, 3, &n), 0);
    EXPECT_NE(svc.var_info(nullptr, 1, nullptr), 0);
}

}  // namespace
