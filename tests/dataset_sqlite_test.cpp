/*
** SQLite libraries through the routine table: declared types and inference, the
** member's own order, values that do not fit, column names, missing and locked
** databases, data set options, writing with replace-at-commit (also when the writer is
** killed), quoting of names and values, and a whole CARTREC run on a database.
*/
#include <sqlite3.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>

#include "dataset_db_fixture.h"
#include "support/test_host.h"
#include "zyn/core/host_core.h"
#include "zyn/session/setting_checks.h"

namespace {

namespace fs = std::filesystem;
using dstest::DbVal;
using dstest::k_missing;
using dstest::Rows;

/* Runs SQL on the database file with a connection of its own. */
void sql(const fs::path &db, const std::string &text)
{
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char *msg = nullptr;
    int rc = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << text;
    sqlite3_free(msg);
    sqlite3_close(h);
}

/* The rows of a query, values joined by '|', NULL as "NULL". */
std::vector<std::string> query(const fs::path &db, const std::string &text)
{
    std::vector<std::string> out;
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, text.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        std::string r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i) r += "|";
            const unsigned char *t = sqlite3_column_text(st, i);
            r += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
        out.push_back(r);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

class SqliteTest : public dstest::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db = dir / "shop.db";
        zyn::assign_library("DB", "sqlite:" + db.string());
        zyn::set_setting("LOCKWAIT", "0.2");
    }
    void TearDown() override
    {
        zyn::set_setting("LOCKWAIT", "");
        DbTest::TearDown();
    }
    zyn::DatasetName member(const std::string &m) { return {"DB", m, "", false}; }
    host_ds *open_db(const std::string &m, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        host_ds *ds = zyn::open_input(member(m), opt, &err);
        EXPECT_NE(ds, nullptr) << err;
        return ds;
    }
    fs::path db;
};

TEST_F(SqliteTest, DeclaredTypesAndInferenceGiveTheVariables)
{
    sql(db, "CREATE TABLE t (i INTEGER, r REAL, d DATE, dt DATETIME, tm TIME, c3 VARCHAR(3), tx TEXT,"
            " un_num, un_date, un_mixed, un_empty);"
            "INSERT INTO t VALUES (7, 2.5, '2024-03-01', '2024-03-01 12:30:00', '08:15:00', 'ab', 'longest',"
            " 12, '2024-01-02', 'x', NULL);"
            "INSERT INTO t VALUES (NULL, NULL, 19783, 1709296200.5, 60, NULL, '', 3.25, '2023-12-31', 5, NULL);");
    host_ds *ds = open_db("T");
    expect_variables(ds, {{"i", VAR_NUMERIC, 8},   {"r", VAR_NUMERIC, 8},        {"d", VAR_NUMERIC, 8},
                           {"dt", VAR_NUMERIC, 8},  {"tm", VAR_NUMERIC, 8},       {"c3", VAR_CHARACTER, 3},
                           {"tx", VAR_CHARACTER, 7}, {"un_num", VAR_NUMERIC, 8},   {"un_date", VAR_NUMERIC, 8},
                           {"un_mixed", VAR_CHARACTER, 1}, {"un_empty", VAR_NUMERIC, 8}});
    EXPECT_EQ(rows_of(ds), (Rows{{"7", "2.5", "2024-03-01", "2024-03-01T12:30:00", "08:15:00", "ab", "longest", "12",
                                  "2024-01-02", "x", "."},
                                 {".", ".", "2024-03-01", "2024-03-01T12:30:00", "00:01:00", "", "", "3.25",
                                  "2023-12-31", "5", "."}}));
}

/* A table is read in rowid order; a view in its own ORDER BY, which groups rows. */
TEST_F(SqliteTest, ReadsInTheMembersOwnOrder)
{
    sql(db, "CREATE TABLE tx (cust TEXT, item TEXT);"
            "INSERT INTO tx(rowid, cust, item) VALUES (3, 'b', 'x'), (1, 'a', 'y'), (2, 'b', 'z'), (4, 'a', 'w');"
            "CREATE VIEW bycust AS SELECT cust, item FROM tx ORDER BY cust, item;");
    EXPECT_EQ(rows_of(open_db("tx")), (Rows{{"a", "y"}, {"b", "z"}, {"b", "x"}, {"a", "w"}}));
    EXPECT_EQ(rows_of(open_db("BYCUST")), (Rows{{"a", "w"}, {"a", "y"}, {"b", "x"}, {"b", "z"}}));
}

TEST_F(SqliteTest, ValuesThatDoNotFitNameTableRowidAndColumn)
{
    struct Case {
        const char *decl;
        const char *value;
        const char *says;
    } cases[] = {
        {"INTEGER", "'abc'", "the text 'abc', which is not an integer"},
        {"INTEGER", "1.5", "the value 1.5, which is not an integer"},
        {"REAL", "'12x'", "the text '12x', which is not a number"},
        {"INTEGER", "9007199254740993", "the whole number 9007199254740993, which has no exact numeric value"},
        {"DATE", "'2024-13-01'", "the text '2024-13-01', which is not an ISO date"},
        {"VARCHAR(2)", "'abc'", "the value of 3 bytes is longer than the length 2 of character variable v"},
        {"TEXT", "x'00ff'", "a BLOB value, which is not text"},
        {"REAL", "x'00ff'", "a BLOB value, which is not a number"},
    };
    for (const Case &c : cases) {
        fs::remove(db);
        sql(db, std::string("CREATE TABLE bad (v ") + c.decl + "); INSERT INTO bad(rowid, v) VALUES (41, NULL);"
                "INSERT INTO bad(rowid, v) VALUES (42, " + c.value + ");");
        zyn::DatasetOptions keep_length;
        host_ds *ds = open_db("bad");
        ASSERT_NE(ds, nullptr);
        int32_t st = 0;
        std::vector<dstest::Bind> binds = {{1, BIND_TEXT, 12}};
        auto rows = read_all(ds, binds, &st);
        EXPECT_EQ(rows.size(), 1u) << c.decl;
        std::string text = zyn::status_text(st);
        EXPECT_NE(text.find("Data set DB.BAD (shop.db), rowid 42, column v: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        zyn::end_step_datasets(false);
    }
}

TEST_F(SqliteTest, ColumnNamesThatAreNoVariableNamesSayHowToRename)
{
    sql(db, "CREATE TABLE a (id INTEGER, \"unit price\" REAL); CREATE TABLE b (id INTEGER);"
            "CREATE VIEW both_ids AS SELECT a.id, b.id FROM a JOIN b ON a.id = b.id;");
    std::string e = input_error(member("a"));
    EXPECT_NE(e.find("column 2 is named \"unit price\", which is not a variable name"), std::string::npos) << e;
    EXPECT_NE(e.find("CREATE VIEW v AS SELECT \"unit price\" AS unit_price, ... FROM \"a\";"), std::string::npos) << e;
    /* SQLite names the second id of the view id:1 */
    e = input_error(member("both_ids"));
    EXPECT_NE(e.find("column 2 is named \"id:1\", which is not a variable name"), std::string::npos) << e;
    EXPECT_NE(e.find("CREATE VIEW v AS SELECT \"id:1\" AS id_1, ... FROM \"both_ids\";"), std::string::npos) << e;
}

TEST_F(SqliteTest, MissingDatabaseOrTableIsAClearErrorAndCreatesNothing)
{
    std::string e = input_error(member("trans"));
    EXPECT_EQ(e, "Data set DB.TRANS (shop.db): the database file " + db.string() + " does not exist.");
    EXPECT_FALSE(fs::exists(db));
    /* the same step does not try again, nor say it twice */
    EXPECT_EQ(input_error(member("assoc")), "");
    EXPECT_EQ(zyn::step_unreachable_databases(), 1u);
    zyn::end_step_datasets(false);
    EXPECT_EQ(zyn::step_unreachable_databases(), 0u);
    sql(db, "CREATE TABLE other (x INTEGER);");
    e = input_error(member("trans"));
    EXPECT_EQ(e, "Data set DB.TRANS (shop.db) does not exist (no table or view trans in " + db.string() + ").");
    dstest::spit(dir / "junk.db", "this is not a database, just text that is long enough to look like one......");
    zyn::assign_library("JUNK", "sqlite:" + (dir / "junk.db").string());
    e = input_error({"JUNK", "t", "", false});
    EXPECT_NE(e.find("cannot be opened: file is not a database"), std::string::npos) << e;
}

/* Another connection holds the database: reading and writing fail after the bounded
   wait with a message that says so, and the old table stays. */
TEST_F(SqliteTest, LockedDatabaseFailsAfterABoundedWait)
{
    sql(db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string e = input_error(member("t"));
    EXPECT_NE(e.find("the database is locked by another connection (waited 0.2 s; the LOCKWAIT setting"),
              std::string::npos)
        << e;
    int32_t st = begin(member("t"), {{"x", VAR_NUMERIC, 8}});
    EXPECT_NE(st, 0);
    std::string text = zyn::status_text(st);
    EXPECT_NE(text.find("the database is locked by another connection (waited 0.2 s"), std::string::npos) << text;
    zyn::end_step_datasets(true);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(query(db, "SELECT x FROM t"), std::vector<std::string>{"1"});
    for (const char *bad : {"soon", "-1", "1e9", ""})
        EXPECT_THROW(zyn::check_setting("LOCKWAIT", bad), std::runtime_error) << bad;
    EXPECT_EQ(zyn::check_setting("lockwait", "2.5"), "");
}

TEST_F(SqliteTest, KeepDropObsAndFirstobsWorkAsOnCsv)
{
    sql(db, "CREATE TABLE t (a INTEGER, b TEXT, c REAL);"
            "INSERT INTO t VALUES (1, 'p', 0.5), (2, 'q', 1.5), (3, 'r', 2.5), (4, 's', 3.5);");
    zyn::DatasetOptions opt;
    opt.keep = {"C", "a"};
    opt.firstobs = 2;
    opt.obs = 3;
    EXPECT_EQ(rows_of(open_db("t", opt)), (Rows{{"2", "1.5"}, {"3", "2.5"}}));
    zyn::DatasetOptions drop;
    drop.drop = {"a"};
    drop.obs = 1;
    EXPECT_EQ(rows_of(open_db("t", drop)), (Rows{{"p", "0.5"}}));
    zyn::DatasetOptions wrong;
    wrong.keep = {"nope"};
    EXPECT_EQ(input_error(member("t"), wrong), "Variable NOPE named in KEEP= is not in data set DB.T.");
}

/* OUT= goes into a new table that replaces the old one only at commit: until then, and
   after a discard, the old table is what readers see. Views over the member keep
   working after it is replaced. */
TEST_F(SqliteTest, WritingReplacesTheOldTableOnlyAtCommit)
{
    sql(db, "CREATE TABLE recs (cust TEXT, RULEID INTEGER); INSERT INTO recs VALUES ('old', 1);"
            "CREATE TABLE rules (RULEID INTEGER, txt TEXT); INSERT INTO rules VALUES (7, 'Kettle => Mug');"
            "CREATE VIEW readable AS SELECT r.cust, u.txt FROM recs r JOIN rules u USING (RULEID);");
    for (bool commit : {false, true}) {
        ASSERT_EQ(begin(member("RECS"), {{"cust", VAR_CHARACTER, 6}, {"when", VAR_NUMERIC, 8}, {"RULEID", VAR_NUMERIC, 8}}), 0);
        ASSERT_EQ(row({"c1", 19783.0, 7.0}), 0);
        ASSERT_EQ(row({"c2", k_missing, 0.25}), 0);
        EXPECT_EQ(query(db, "SELECT * FROM recs"), std::vector<std::string>{"old|1"});
        ASSERT_TRUE(zyn::end_step_datasets(commit));
    }
    EXPECT_EQ(query(db, "SELECT cust, typeof(\"when\"), \"when\", RULEID FROM recs"),
              (std::vector<std::string>{"c1|integer|19783|7", "c2|null|NULL|0.25"}));
    EXPECT_EQ(query(db, "SELECT * FROM readable"), std::vector<std::string>{"c1|Kettle => Mug"});
    EXPECT_EQ(query(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"recs", "rules"}));
    /* written types read back as they were */
    host_ds *ds = open_db("recs");
    EXPECT_EQ(info(ds, 1).length, 6);
    EXPECT_EQ(rows_of(ds), (Rows{{"c1", "19783", "7"}, {"c2", ".", "0.25"}}));
}

/* SQLite would let the swap leave a view reading a column the new table lacks, broken
   on its next use: such a commit is refused, naming the view, and the old table and its
   views stay. A view the new table still serves, and one broken before, do not stop it. */
TEST_F(SqliteTest, CommitThatWouldBreakAViewIsRefused)
{
    sql(db, "CREATE TABLE recs (cust TEXT, RULEID INTEGER, score REAL, extra TEXT);"
            "INSERT INTO recs VALUES ('old', 1, 0.5, 'x');"
            "CREATE VIEW ids AS SELECT cust, RULEID FROM recs;"
            "CREATE VIEW scored AS SELECT r.cust, r.score FROM recs r WHERE r.score > 0;"
            "CREATE TABLE gone (x INTEGER); CREATE VIEW stale AS SELECT x FROM gone; DROP TABLE gone;");
    /* drops only extra, which no view reads */
    ASSERT_EQ(begin(member("recs"), {{"cust", VAR_CHARACTER, 4}, {"RULEID", VAR_NUMERIC, 8}, {"score", VAR_NUMERIC, 8}}), 0);
    ASSERT_EQ(row({"c1", 7.0, 0.25}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(query(db, "SELECT * FROM ids"), std::vector<std::string>{"c1|7"});
    EXPECT_EQ(query(db, "SELECT * FROM scored"), std::vector<std::string>{"c1|0.25"});
    /* drops score, which the view scored reads */
    ASSERT_EQ(begin(member("recs"), {{"cust", VAR_CHARACTER, 4}, {"RULEID", VAR_NUMERIC, 8}}), 0);
    ASSERT_EQ(row({"c2", 8.0}), 0);
    std::ostringstream log;
    zyn::set_log_sink(&log);
    EXPECT_FALSE(zyn::end_step_datasets(true));
    zyn::set_log_sink(nullptr);
    EXPECT_NE(log.str().find("Data set DB.RECS (shop.db): cannot replace the old table recs: the view scored (no such"
                             " column: r.score) would no longer work with the new table; drop or change the view, or"
                             " write OUT= to another table; the old table is untouched."),
              std::string::npos)
        << log.str();
    EXPECT_EQ(query(db, "SELECT cust, RULEID, score FROM recs"), std::vector<std::string>{"c1|7|0.25"});
    EXPECT_EQ(query(db, "SELECT * FROM scored"), std::vector<std::string>{"c1|0.25"});
    EXPECT_EQ(query(db, "SELECT type, name FROM sqlite_schema ORDER BY name"),
              (std::vector<std::string>{"view|ids", "table|recs", "view|scored", "view|stale"}));
}

/* Names and values with quotes stay names and values: nothing they hold reaches SQL. */
TEST_F(SqliteTest, NamesAreQuotedAndValuesBound)
{
    sql(db, "CREATE TABLE keepme (x INTEGER); INSERT INTO keepme VALUES (1);");
    zyn::DatasetName odd{"", "", (db.string() + ":we\"ird; DROP TABLE keepme; --"), true};
    ASSERT_EQ(begin(odd, {{"name", VAR_CHARACTER, 40}}), 0);
    ASSERT_EQ(row({"'); DROP TABLE keepme; --"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(query(db, "SELECT * FROM keepme"), std::vector<std::string>{"1"});
    EXPECT_EQ(query(db, "SELECT name FROM \"we\"\"ird; DROP TABLE keepme; --\""),
              std::vector<std::string>{"'); DROP TABLE keepme; --"});
    { std::string e; EXPECT_EQ(rows_of(zyn::open_input(odd, {}, &e)), (Rows{{"'); DROP TABLE keepme; --"}})) << e; }
    zyn::end_step_datasets(false);
}

/* A numeric variable is an INTEGER column while its values are whole, NUMERIC from its
   first fraction on (the rows before it moved over intact); both read back as written. */
TEST_F(SqliteTest, WholeNumbersAreIntegerColumnsUntilAFractionComes)
{
    ASSERT_EQ(begin(member("out"), {{"cust", VAR_CHARACTER, 4}, {"RULEID", VAR_NUMERIC, 8}, {"score", VAR_NUMERIC, 8}}), 0);
    for (int i = 1; i <= 300; ++i) ASSERT_EQ(row({"c" + std::to_string(i), double(i), double(i)}), 0);
    ASSERT_EQ(row({"c301", 301.0, 0.5}), 0);
    ASSERT_EQ(row({"c302", k_missing, k_missing}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(query(db, "SELECT name || ' ' || type FROM pragma_table_info('out')"),
              (std::vector<std::string>{"cust VARCHAR(4)", "RULEID INTEGER", "score NUMERIC"}));
    EXPECT_EQ(query(db, "SELECT count(*), sum(RULEID), sum(score) FROM out"), std::vector<std::string>{"302|45451|45150.5"});
    EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '%zyn_new%'"), std::vector<std::string>{"0"});
    Rows back = rows_of(open_db("out"));
    ASSERT_EQ(back.size(), 302u);
    EXPECT_EQ(back[300], (std::vector<std::string>{"c301", "301", "0.5"}));
    zyn::end_step_datasets(false);
}

/* OUT= variables whose names would not read back as variable names are refused when
   the layout is defined, before anything is written. */
TEST_F(SqliteTest, OutputNamesThatWouldNotReadBackAreRefused)
{
    struct Case {
        std::vector<dstest::OutVar> vars;
        const char *message;
    } cases[] = {
        {{{"na\"me", VAR_CHARACTER, 4}}, "variable 1 is named \"na\"\"me\", which a table could hold but which would not read back"},
        {{{"cust", VAR_CHARACTER, 4}, {"1st", VAR_NUMERIC, 8}}, "variable 2 is named \"1st\""},
        {{{std::string(33, 'v'), VAR_NUMERIC, 8}}, "at most 32 characters"},
    };
    for (const Case &c : cases) {
        int32_t st = begin(member("out"), c.vars);
        EXPECT_NE(st, 0);
        EXPECT_NE(zyn::status_text(st).find(c.message), std::string::npos) << zyn::status_text(st);
        zyn::end_step_datasets(true);
    }
    EXPECT_FALSE(fs::exists(db));
}

/* A writer killed in the middle of writing leaves the old table and no trace. */
TEST_F(SqliteTest, KilledWriterLeavesTheOldTableIntact)
{
    sql(db, "CREATE TABLE big (id TEXT); INSERT INTO big VALUES ('keep');");
    auto before = fs::file_size(db);
    /* 12 MB of rows: far more than the page cache, so pages of the new table have gone
       to the file (and the old ones to the journal) when the writer dies */
    kill_writer_midway(member("big"), 60000, 200);
    EXPECT_GT(fs::file_size(db), before + 1000000);
    EXPECT_EQ(query(db, "SELECT * FROM big"), std::vector<std::string>{"keep"});
    EXPECT_EQ(query(db, "SELECT name FROM sqlite_schema"), std::vector<std::string>{"big"});
    ASSERT_EQ(begin(member("big"), {{"id", VAR_CHARACTER, 4}}), 0);
    ASSERT_EQ(row({"new"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(query(db, "SELECT * FROM big"), std::vector<std::string>{"new"});
}

/* The retail basket program with DATA=, RULES= and OUT= in one database (one read of
   it through a view that orders an unsorted table) writes the rows the CSV run writes. */
TEST(SqliteRun, CartrecOnADatabaseMatchesTheCsvRun)
{
    zyn::test::TestHost h;
    const std::vector<std::string> expect = dstest::csv_run_rows(h);
    fs::path db = h.dir() / "shop.sqlite";
    sql(db, "CREATE TABLE tx (cust TEXT, item TEXT);"
            "INSERT INTO tx VALUES ('c3','b'), ('c1','a'), ('c2','a'), ('c1','b'), ('c3','a');"
            "CREATE VIEW trans AS SELECT * FROM tx ORDER BY cust;"
            "CREATE TABLE assoc (RULEID INTEGER, LHS INTEGER, RHS INTEGER, COUNT INTEGER, CONF REAL, LIFT REAL,"
            " SUPPORT REAL, ITEM1 TEXT, ITEM2 TEXT);"
            "INSERT INTO assoc VALUES (1,1,1,1,50,1,1,'a','b'), (2,1,1,1,50,1,1,'b','a');");
    h.add_library("SHOP", db.string());
    auto run = h.run("proc cartrec data=shop.trans out=shop.recs no_rhs; id cust; target item; rules data=shop.assoc; run;");
    ASSERT_EQ(run.steps.at(0).end_code, 0) << run.log;
    EXPECT_EQ(query(db, "SELECT cust, RULEID FROM recs ORDER BY rowid"), expect);
}

/* OUT= of the database DATA= is read from, with fractions after whole numbers: the
   column widens while DATA= is still being read, and the table it leaves behind goes at
   the commit, so that no table of the writer's own is left in the file. */
TEST(SqliteRun, FractionsWidenAColumnWhileDataOfTheSameFileIsRead)
{
    zyn::test::TestHost h;
    fs::path db = h.dir() / "shop.sqlite";
    sql(db, "CREATE TABLE tx (cust TEXT, item TEXT);"
            "INSERT INTO tx VALUES ('c1','a'), ('c2','a'), ('c2','c'), ('c3','b');"
            "CREATE TABLE assoc (RULEID INTEGER, LHS INTEGER, RHS INTEGER, COUNT INTEGER, CONF REAL, LIFT REAL,"
            " SUPPORT REAL, ITEM1 TEXT, ITEM2 TEXT);"
            "INSERT INTO assoc VALUES (1,1,1,1,50,1,1,'a','b'), (2,1,1,1,62.5,1,1,'a','c');");
    h.add_library("SHOP", db.string());
    auto run = h.run("proc cartrec data=shop.tx out=shop.recs top=all; id cust; target item; rules data=shop.assoc; run;");
    ASSERT_EQ(run.steps.at(0).end_code, 0) << run.log;
    EXPECT_EQ(query(db, "SELECT cust, item, RANK, RULEID, CONF FROM recs ORDER BY rowid"),
              (std::vector<std::string>{"c1|c|1|2|62.5", "c1|b|2|1|50", "c2|b|1|1|50"}));
    EXPECT_EQ(query(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"assoc", "recs", "tx"}));
}

/* Rules that sqlite3's .import loaded are TEXT columns: the refusal says how a view with
   CAST declares the numbers, and the view is read as a RULES data set. */
TEST(SqliteRun, ImportedTextRulesAreReadThroughAViewWithCast)
{
    zyn::test::TestHost h;
    fs::path db = h.dir() / "shop.db";
    sql(db, "CREATE TABLE tx (cust TEXT, item TEXT); INSERT INTO tx VALUES ('c1','a');"
            "CREATE TABLE imp (RULEID TEXT, LHS TEXT, RHS TEXT, COUNT TEXT, CONF TEXT, LIFT TEXT, SUPPORT TEXT,"
            " ITEM1 TEXT, ITEM2 TEXT); INSERT INTO imp VALUES ('1','1','1','4','80.0','1.5','40','a','b');"
            "CREATE VIEW assoc AS SELECT CAST(RULEID AS INTEGER) AS RULEID, CAST(LHS AS INTEGER) AS LHS,"
            " CAST(RHS AS INTEGER) AS RHS, CAST(COUNT AS REAL) AS COUNT, CAST(CONF AS REAL) AS CONF,"
            " CAST(LIFT AS REAL) AS LIFT, CAST(SUPPORT AS REAL) AS SUPPORT, ITEM1, ITEM2 FROM imp;");
    h.add_library("SHOP", db.string());
    auto refused = h.run("proc cartrec data=shop.tx out=recs no_rhs; id cust; target item; rules data=shop.imp; run;");
    EXPECT_EQ(refused.steps.at(0).end_code, 1012);
    EXPECT_NE(refused.log.find("for a database table through a view that selects CAST(RULEID AS REAL)."),
              std::string::npos) << refused.log;
    auto run = h.run("proc cartrec data=shop.tx out=recs no_rhs; id cust; target item; rules data=shop.assoc; run;");
    ASSERT_EQ(run.steps.at(0).end_code, 0) << run.log;
    EXPECT_EQ(h.read_file("recs.csv"), "cust,RULEID\nc1,1\n");
}

/* A database the step cannot open (locked by another connection, not a database, not
   there) is one error for all its data sets, waited for once, and a service failure
   (1012), not an error of the statements. */
TEST(SqliteRun, UnreachableDatabaseIsOneErrorAndEnds1012)
{
    auto count = [](const std::string &log, const std::string &what) {
        size_t n = 0;
        for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
        return n;
    };
    const char *const program =
        "proc cartrec data=shop.tx out=recs; id cust; target item; rules data=shop.assoc; run;";
    for (const char *what : {"locked", "junk", "missing"}) {
        SCOPED_TRACE(what);
        zyn::test::TestHost h;
        fs::path db = h.dir() / "shop.db";
        sqlite3 *holder = nullptr;
        if (std::string(what) == "junk") dstest::spit(db, std::string(200, 'x'));
        if (std::string(what) == "locked") {
            sql(db, "CREATE TABLE tx (cust TEXT, item TEXT); CREATE TABLE assoc (RULEID INTEGER);");
            ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        h.add_library("SHOP", db.string());
        auto r = h.run(program, {{"LOCKWAIT", "0.2"}});
        if (holder != nullptr) sqlite3_close(holder);
        EXPECT_EQ(r.steps.at(0).end_code, 1012) << r.log;
        EXPECT_EQ(count(r.log, "ERROR"), 1u) << r.log;
        EXPECT_EQ(count(r.log, "Data set SHOP.TX (shop.db): the database file "), 1u) << r.log;
        EXPECT_FALSE(h.file_exists("recs.csv"));
    }
}

}  // namespace
