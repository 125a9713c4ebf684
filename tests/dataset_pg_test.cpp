/*
** PostgreSQL libraries against a real server, the test run's (PgServer.Start) or, run
** alone, one of its own; each test process works in a database of its own: column types,
** the member's own order, schema-qualified names and data set options; values that do
** not fit and column names that are no variable names; writing with replace-at-commit
** and quoting; unreachable servers without the password in the message; connections
** dropped in the middle of a read and of a write; a writer killed; a whole CARTREC run,
** also in parts (THREADS=N) with a failing and a killed worker. Skipped only when the
** server binaries are not installed.
*/
#include <libpq-fe.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "dataset_db_fixture.h"
#include "support/pg_server.h"
#include "support/stopped_worker.h"
#include "support/test_host.h"
#include "zyn/parts/parts.h"
#include "zyn/dataset/db_library.h"

namespace {

namespace fs = std::filesystem;
using dstest::k_missing;
using dstest::Rows;

zyn::test::PgServer *g_server = nullptr;
std::string g_skip;
/* The database of this process: under ctest the server is the run's, shared by tests
   that run side by side, each in a database of its own. */
const std::string g_db = "zt_" + std::to_string(::getpid());

class PgEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_server = new zyn::test::PgServer;
        if (!g_server->attach(ZYN_PG_FIXTURE_FILE) && !g_server->start(&g_skip)) {
            delete g_server;
            g_server = nullptr;
        }
    }
    void TearDown() override
    {
        delete g_server;
        g_server = nullptr;
    }
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

/* A connection of the test's own. */
class Psql {
public:
    explicit Psql(const std::string &conninfo) : c_(PQconnectdb(conninfo.c_str()))
    {
        EXPECT_EQ(PQstatus(c_), CONNECTION_OK) << PQerrorMessage(c_);
        run("SET client_min_messages = warning");
    }
    ~Psql() { PQfinish(c_); }
    void run(const std::string &sql)
    {
        PGresult *r = PQexec(c_, sql.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << PQerrorMessage(c_) << "\n" << sql;
        PQclear(r);
    }
    std::vector<std::string> rows(const std::string &sql)
    {
        std::vector<std::string> out;
        PGresult *r = PQexec(c_, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c_) << "\n" << sql;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string row;
            for (int k = 0; k < PQnfields(r); ++k)
                row += (k ? "|" : "") + std::string(PQgetisnull(r, i, k) ? "NULL" : PQgetvalue(r, i, k));
            out.push_back(row);
        }
        PQclear(r);
        return out;
    }

private:
    PGconn *c_;
};

class PgTest : public dstest::DbTest {
protected:
    void SetUp() override
    {
        if (g_server == nullptr) GTEST_SKIP() << "PostgreSQL tests skipped: " << g_skip;
        DbTest::SetUp();
        {
            Psql admin(g_server->conninfo());
            admin.run("DROP DATABASE IF EXISTS " + g_db + " WITH (FORCE)");
            admin.run("CREATE DATABASE " + g_db);
        }
        psql = std::make_unique<Psql>(g_server->conninfo(g_db));
        psql->run("DROP SCHEMA IF EXISTS t CASCADE; DROP SCHEMA IF EXISTS other CASCADE; CREATE SCHEMA t;"
                  "CREATE SCHEMA other;");
        zyn::assign_library("DB", "pg:" + g_server->conninfo(g_db) + " options='-c search_path=t'");
    }
    void TearDown() override
    {
        psql.reset();
        if (g_server != nullptr) {
            DbTest::TearDown();
            Psql(g_server->conninfo()).run("DROP DATABASE IF EXISTS " + g_db + " WITH (FORCE)");
        }
    }
    zyn::DatasetName member(const std::string &m) { return {"DB", m, "", false}; }
    host_ds *open_db(const zyn::DatasetName &name, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        host_ds *ds = zyn::open_input(name, opt, &err);
        EXPECT_NE(ds, nullptr) << err;
        return ds;
    }
    /* Ends the backends of the engine's connections (application_name zyn). */
    void drop_engine_connections()
    {
        psql->rows("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zyn' AND datname = current_database()");
    }
    std::unique_ptr<Psql> psql;
};

TEST_F(PgTest, ColumnTypesOrderNamesAndOptions)
{
    psql->run("CREATE TABLE t.tx (i int4, b int8, r float8, n numeric(8,2), d date, ts timestamp, tz timestamptz,"
              " tm time, v varchar(3), c char(2), tx text, flag boolean);"
              "INSERT INTO t.tx VALUES (7, 9007199254740992, 0.1, 12.50, '2024-03-01', '2024-03-01 12:30:00.25',"
              " '2024-03-01 12:30:00+02', '08:15:00', 'ab', 'x', 'été', true);"
              "INSERT INTO t.tx VALUES (NULL, -1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'tab\there', NULL);"
              "CREATE TABLE other.tx (z int4); INSERT INTO other.tx VALUES (5);"
              "CREATE VIEW t.ordered AS SELECT i, tx FROM t.tx ORDER BY tx;");
    host_ds *ds = open_db(member("TX"));
    expect_variables(ds, {{"i", VAR_NUMERIC, 8},   {"b", VAR_NUMERIC, 8},  {"r", VAR_NUMERIC, 8},
                           {"n", VAR_NUMERIC, 8},   {"d", VAR_NUMERIC, 8},  {"ts", VAR_NUMERIC, 8},
                           {"tz", VAR_NUMERIC, 8},  {"tm", VAR_NUMERIC, 8}, {"v", VAR_CHARACTER, 3},
                           {"c", VAR_CHARACTER, 2}, {"tx", VAR_CHARACTER, 8}, {"flag", VAR_CHARACTER, 4}});
    EXPECT_EQ(rows_of(ds), (Rows{{"7", "9.007199e+15", "0.1", "12.5", "2024-03-01", "2024-03-01T12:30:00",
                                  "2024-03-01T10:30:00", "08:15:00", "ab", "x", "été", "true"},
                                 {".", "-1", ".", ".", ".", ".", ".", ".", "", "", "tab\there", ""}}));
    /* the view's order; a schema-qualified quoted name; KEEP= and FIRSTOBS= */
    EXPECT_EQ(rows_of(open_db(member("ordered"))), (Rows{{".", "tab\there"}, {"7", "été"}}));
    EXPECT_EQ(rows_of(open_db({"", "", "DB:other.tx", true})), (Rows{{"5"}}));
    zyn::DatasetOptions opt;
    opt.keep = {"TX", "i"};
    opt.firstobs = 2;
    EXPECT_EQ(rows_of(open_db(member("tx"), opt)), (Rows{{".", "tab\there"}}));
    EXPECT_EQ(input_error(member("nothere")),
              "Data set DB.NOTHERE does not exist (no table or view nothere on the search path).");
}

/* A table keeps the order its rows were written in, so an unsorted table grouped by a
   view reads grouped; the count of a member is its rows. */
TEST_F(PgTest, ReadsTheViewsOrderAndCountsRows)
{
    psql->run("CREATE TABLE t.raw (cust text, item text);"
              "INSERT INTO t.raw VALUES ('b','1'), ('a','2'), ('b','3'), ('a','4');"
              "CREATE VIEW t.grouped AS SELECT * FROM t.raw ORDER BY cust, item;");
    EXPECT_EQ(rows_of(open_db(member("raw"))), (Rows{{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}}));
    host_ds *ds = open_db(member("grouped"));
    int64_t n = 0;
    EXPECT_EQ(svc.ds_info(ds, DS_INFO_OBS_COUNT, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(rows_of(ds), (Rows{{"a", "2"}, {"a", "4"}, {"b", "1"}, {"b", "3"}}));
}

TEST_F(PgTest, ValuesAndNamesThatDoNotFitAreClearErrors)
{
    struct Case {
        const char *decl, *value, *says;
    } cases[] = {
        {"int8", "9007199254740993", "the whole number 9007199254740993, which has no exact numeric value"},
        {"float8", "'Infinity'", "the value 'Infinity', which is not a number"},
        {"float8", "'NaN'", "the value 'NaN', which is not a number"},
    };
    for (const Case &c : cases) {
        psql->run(std::string("DROP TABLE IF EXISTS t.bad; CREATE TABLE t.bad (v ") + c.decl + ");"
                  "INSERT INTO t.bad VALUES (1), (" + c.value + ");");
        host_ds *ds = open_db(member("bad"));
        ASSERT_NE(ds, nullptr);
        int32_t st = 0;
        auto rows = read_all(ds, {{1, BIND_INTERNAL, 8}}, &st);
        EXPECT_EQ(rows.size(), 1u);
        std::string text = zyn::status_text(st);
        EXPECT_NE(text.find("Data set DB.BAD (table t.bad), row 2, column v: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        zyn::end_step_datasets(false);
    }
    psql->run("CREATE TABLE t.dup (\"Cust\" text, cust text); CREATE TABLE t.sp (\"unit price\" float8);");
    std::string e = input_error(member("dup"));
    EXPECT_NE(e.find("columns 1 and 2 are both named cust (variable names do not depend on case). Read it through"
                     " a view that renames one, for example: CREATE VIEW v AS SELECT ..., \"cust\" AS cust_2 FROM ...;"),
              std::string::npos)
        << e;
    e = input_error(member("sp"));
    EXPECT_NE(e.find("CREATE VIEW v AS SELECT \"unit price\" AS unit_price, ... FROM \"sp\";"), std::string::npos) << e;
}

/* OUT= replaces the old table only at commit; names and values with quotes, tabs and
   backslashes arrive as they were. */
TEST_F(PgTest, WritingReplacesAtCommitWithNamesQuotedAndValuesIntact)
{
    psql->run("CREATE TABLE t.recs (cust text); INSERT INTO t.recs VALUES ('old');");
    for (bool commit : {false, true}) {
        ASSERT_EQ(begin(member("RECS"), {{"cust", VAR_CHARACTER, 12}, {"RULEID", VAR_NUMERIC, 8}}), 0);
        ASSERT_EQ(row({"c1", 7.0}), 0);
        ASSERT_EQ(row({"a\tb\\c'\"; --", 0.25}), 0);
        ASSERT_EQ(row({"", k_missing}), 0);
        EXPECT_EQ(psql->rows("SELECT * FROM t.recs"), std::vector<std::string>{"old"});
        ASSERT_TRUE(zyn::end_step_datasets(commit));
    }
    /* plain lower-case column names; RULEID became double precision at its first fraction */
    EXPECT_EQ(psql->rows("SELECT cust, ruleid FROM t.recs"),
              (std::vector<std::string>{"c1|7", "a\tb\\c'\"; --|0.25", "|NULL"}));
    EXPECT_EQ(psql->rows("SELECT data_type FROM information_schema.columns WHERE table_schema = 't' AND "
                         "table_name = 'recs' ORDER BY ordinal_position"),
              (std::vector<std::string>{"character varying", "double precision"}));
    EXPECT_EQ(psql->rows("SELECT table_name FROM information_schema.tables WHERE table_schema = 't'"),
              std::vector<std::string>{"recs"});
    EXPECT_EQ(rows_of(open_db(member("recs"))), (Rows{{"c1", "7"}, {"a\tb\\c'\"; --", "0.25"}, {"", "."}}));
    zyn::end_step_datasets(false);
    ASSERT_EQ(begin({"", "", "DB:other.we\"ird", true}, {{"Xy", VAR_CHARACTER, 4}}), 0);
    ASSERT_EQ(row({"v"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(psql->rows("SELECT xy FROM other.\"we\"\"ird\""), std::vector<std::string>{"v"});
    /* a name that would not read back is refused before anything is written */
    EXPECT_NE(begin(member("odd"), {{"x\"y", VAR_CHARACTER, 4}}), 0);
    zyn::end_step_datasets(true);
    EXPECT_EQ(psql->rows("SELECT count(*) FROM pg_class WHERE relname LIKE 'odd%'"), std::vector<std::string>{"0"});
    /* a view depends on the old table: the server refuses to drop it, the commit fails
       with the server's reason and the old table stays */
    psql->run("CREATE VIEW t.recs_v AS SELECT cust FROM t.recs;");
    ASSERT_EQ(begin(member("recs"), {{"cust", VAR_CHARACTER, 4}}), 0);
    ASSERT_EQ(row({"new"}), 0);
    std::ostringstream log;
    zyn::set_log_sink(&log);
    EXPECT_FALSE(zyn::end_step_datasets(true));
    zyn::set_log_sink(nullptr);
    EXPECT_NE(log.str().find("cannot drop the old table t.recs: cannot drop table recs because other objects depend on it (view"
                           " recs_v depends on table recs); drop or change what depends on it, or write OUT= to another"
                           " table; the old table is untouched."),
              std::string::npos)
        << log.str();
    EXPECT_EQ(psql->rows("SELECT count(*) FROM t.recs_v"), std::vector<std::string>{"3"});
}

/* A numeric variable is a bigint column while its values are whole; the first fraction,
   here after rows already sent, makes it double precision with the rows before intact. */
TEST_F(PgTest, WholeNumbersAreBigintUntilAFractionComes)
{
    ASSERT_EQ(begin(member("out"), {{"RULEID", VAR_NUMERIC, 8}, {"score", VAR_NUMERIC, 8}}), 0);
    const int n = 150000;   /* past the first COPY buffer */
    for (int i = 1; i <= n; ++i) ASSERT_EQ(row({double(i), double(i % 7)}), 0);
    ASSERT_EQ(row({double(n + 1), 0.5}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    EXPECT_EQ(psql->rows("SELECT column_name || ' ' || data_type FROM information_schema.columns WHERE table_schema = 't'"
                         " AND table_name = 'out' ORDER BY ordinal_position"),
              (std::vector<std::string>{"ruleid bigint", "score double precision"}));
    EXPECT_EQ(psql->rows("SELECT count(*), sum(ruleid), max(score) FROM t.out"),
              std::vector<std::string>{std::to_string(n + 1) + "|" + std::to_string(int64_t(n + 1) * (n + 2) / 2) + "|6"});
    Rows back = rows_of(open_db(member("out")));
    ASSERT_EQ(back.size(), size_t(n + 1));
    EXPECT_EQ(back.back(), (std::vector<std::string>{std::to_string(n + 1), "0.5"}));
    zyn::end_step_datasets(false);
}

/* A server that is not there: one error naming host and database, no password. */
TEST_F(PgTest, UnreachableServerNamesHostAndDatabaseWithoutThePassword)
{
    const std::string texts[] = {
        "pg:host=" + dir.string() + "/nowhere port=5999 dbname=shop user=ann password=s3cr3t-pw",
        "postgresql://ann:s3cr3t-pw@localhost:1/shop?connect_timeout=2",
    };
    for (const std::string &t : texts) {
        zyn::test::TestHost h;
        h.add_library("DW", t);
        auto r = h.run("proc cartrec data=dw.trans out=dw.recs; id cust; target item; rules data=dw.assoc; run;");
        EXPECT_NE(r.steps.at(0).end_code, 0);
        EXPECT_EQ(r.log.find("s3cr3t"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Data set DW.TRANS: cannot connect to the PostgreSQL server at host "), std::string::npos)
            << r.log;
        EXPECT_NE(r.log.find(", database shop: "), std::string::npos) << r.log;
    }
    EXPECT_EQ(zyn::mask_connection_text("postgresql://ann:pw@h/db?password=x&sslmode=require"),
              "postgresql://ann:***@h/db?password=***&sslmode=require");
    EXPECT_EQ(zyn::mask_connection_text("host=h password = 'a b\\' c' dbname=d"), "host=h password = *** dbname=d");
}

/* A database the server does not have, or a connection text libpq cannot read, is one
   error for all the step's data sets of it (the unknown parameter named) and a service
   failure (1012), not an error of the statements. */
TEST_F(PgTest, UnreachableDatabaseIsOneErrorAndEnds1012)
{
    const std::pair<std::string, std::string> cases[] = {
        {"pg:" + g_server->conninfo("nosuchdb"), "database nosuchdb: "},
        {"postgresql:///postgres?host=" + g_server->folder() + "&sslmod=require",
         "the connection text of the library is not valid (invalid URI query parameter: \"sslmod\")"},
    };
    for (const auto &[library, message] : cases) {
        zyn::test::TestHost h;
        h.add_library("DW", library);
        auto r = h.run("proc cartrec data=dw.trans out=dw.recs; id cust; target item; rules data=dw.assoc; run;");
        EXPECT_EQ(r.steps.at(0).end_code, 1012) << r.log;
        EXPECT_NE(r.log.find("ERROR: line 1, column 19: Data set DW.TRANS: " ), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(message), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("ERROR", r.log.find("ERROR") + 1), std::string::npos) << "one error:\n" << r.log;
    }
}

/* Two first writers of a table that is not there yet: both put theirs in place, one
   after the other (the second replaces the first), as two writers of a table that is
   there do. */
TEST_F(PgTest, TwoFirstWritersOfANewTableBothCommit)
{
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c;
        int code = begin(member("fresh"), {{"who", VAR_CHARACTER, 8}}) != 0 ? 2 : row({"child"}) != 0 ? 3 : 0;
        if (::write(to_parent[1], "x", 1) != 1 || ::read(to_child[0], &c, 1) != 1) code = 4;
        if (code == 0 && !zyn::end_step_datasets(true)) code = 5;
        ::_exit(code);
    }
    char c;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);   /* the child has begun: the table is not there */
    ASSERT_EQ(begin(member("fresh"), {{"who", VAR_CHARACTER, 8}}), 0);
    ASSERT_EQ(row({"parent"}), 0);
    ASSERT_TRUE(zyn::end_step_datasets(true));
    ASSERT_EQ(::write(to_child[1], "x", 1), 1);
    int wst = 0;
    ASSERT_EQ(::waitpid(pid, &wst, 0), pid);
    EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0) << "child status " << wst;
    EXPECT_EQ(psql->rows("SELECT who FROM t.fresh"), std::vector<std::string>{"child"});
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

/* The server ends the engine's connection in the middle of a read and of a write: the
   read fails, the write fails or its commit does, and the old table stays. */
TEST_F(PgTest, DroppedConnectionFailsTheStepAndKeepsTheOldTable)
{
    psql->run("CREATE TABLE t.big AS SELECT 'c' || (g / 10) AS cust, 'item' || g AS item FROM generate_series(1, 400000) g;"
              "CREATE TABLE t.recs (cust text); INSERT INTO t.recs VALUES ('old');");
    host_ds *ds = open_db(member("big"));
    host_recset *rs = nullptr;
    ASSERT_EQ(svc.rec_create(ds, 0, &rs), 0);
    ASSERT_EQ(svc.rec_bind_done(rs), 0);
    ASSERT_EQ(svc.ds_read_begin(ds, 1), 0);
    ds_access rblk{};
    rblk.ds = ds;
    ASSERT_EQ(ds->read_next(&rblk), 0);
    drop_engine_connections();
    int32_t st;
    int64_t more = 0;
    while ((st = ds->read_next(&rblk)) == 0) ++more;
    EXPECT_LT(more, 399999);
    std::string text = zyn::status_text(st);
    EXPECT_FALSE(host_is_eod(st)) << text;
    EXPECT_NE(text.find("Data set DB.BIG (table t.big): reading row "), std::string::npos) << text;
    zyn::end_step_datasets(false);

    ASSERT_EQ(begin(member("recs"), {{"cust", VAR_CHARACTER, 8}}), 0);
    ASSERT_EQ(row({"first"}), 0);
    drop_engine_connections();
    int32_t wst = 0;
    for (int i = 0; i < 300000 && wst == 0; ++i) wst = row({"new"});
    bool committed = zyn::end_step_datasets(true);
    EXPECT_TRUE(wst != 0 || !committed);
    EXPECT_EQ(psql->rows("SELECT * FROM t.recs"), std::vector<std::string>{"old"});
}

/* A writer killed in the middle of its COPY: the server rolls its transaction back, the
   old table stays and no new table is left. */
TEST_F(PgTest, KilledWriterLeavesTheOldTableIntact)
{
    psql->run("CREATE TABLE t.big (id text); INSERT INTO t.big VALUES ('keep');");
    kill_writer_midway(member("big"), 400000);   /* well past the first flushes */
    /* the server notices the closed connection and rolls back */
    std::vector<std::string> tables;
    for (int tries = 0; tries < 100; ++tries) {
        tables = psql->rows("SELECT table_name FROM information_schema.tables WHERE table_schema = 't'");
        if (tables.size() == 1) break;
        ::usleep(50000);
    }
    EXPECT_EQ(tables, std::vector<std::string>{"big"});
    EXPECT_EQ(psql->rows("SELECT * FROM t.big"), std::vector<std::string>{"keep"});
}

/* The basket program with DATA=, RULES= and OUT= on the server writes the CSV run's rows. */
TEST_F(PgTest, CartrecOnTheServerMatchesTheCsvRun)
{
    zyn::test::TestHost h;
    const std::vector<std::string> expect = dstest::csv_run_rows(h);
    psql->run("CREATE TABLE t.trans (cust varchar(4), item varchar(4));"
              "INSERT INTO t.trans VALUES ('c1','a'), ('c1','b'), ('c2','a'), ('c3','b'), ('c3','a');"
              "CREATE TABLE t.assoc (ruleid int, lhs int, rhs int, count int, conf float8, lift float8,"
              " support float8, item1 text, item2 text);"
              "INSERT INTO t.assoc VALUES (1,1,1,1,50,1,1,'a','b'), (2,1,1,1,50,1,1,'b','a');");
    h.add_library("DW", "postgresql:///" + g_db + "?host=" + g_server->folder() + "&port=5432&user=zyn&options=-csearch_path%3Dt");
    auto run = h.run("proc cartrec data=dw.trans out=dw.recs no_rhs; id cust; target item; rules data=dw.assoc; run;");
    ASSERT_EQ(run.steps.at(0).end_code, 0) << run.log;
    EXPECT_EQ(psql->rows("SELECT cust, ruleid FROM t.recs"), expect);
    /* OUT= joins the rules by plain names, and RULEID is a whole number */
    EXPECT_EQ(psql->rows("SELECT count(*) FROM t.recs JOIN t.assoc USING (ruleid)"),
              std::vector<std::string>{std::to_string(expect.size())});
    EXPECT_EQ(psql->rows("SELECT data_type FROM information_schema.columns WHERE table_schema = 't' AND "
                         "table_name = 'recs' AND column_name = 'ruleid'"),
              std::vector<std::string>{"bigint"});
}

/* TOP= from and to the server: the item keeps its column type, RANK and the measures
   come as numbers, the rows in rank order; a missing item is a blank text. */
TEST_F(PgTest, RankedRecommendationsFromAndToTheServer)
{
    zyn::test::TestHost h;
    psql->run("CREATE TABLE t.trans (cust varchar(4), item varchar(4));"
              "INSERT INTO t.trans VALUES ('c1','a'), ('c2','a'), ('c2','c'), ('c3','b');"
              "CREATE TABLE t.assoc (\"RULEID\" int, \"LHS\" int, \"RHS\" int, \"COUNT\" int, \"CONF\" float8,"
              " \"LIFT\" float8, \"SUPPORT\" float8, \"ITEM1\" text, \"ITEM2\" text, \"ITEM3\" text);"
              "INSERT INTO t.assoc VALUES (1,1,2,1,50,2,1,'a','b','c'), (2,1,1,1,60,1,1,'a','c',NULL);");
    h.add_library("DW", "postgresql:///" + g_db + "?host=" + g_server->folder() + "&port=5432&user=zyn&options=-csearch_path%3Dt");
    auto run = h.run("proc cartrec data=dw.trans out=dw.recs top=all include all_cust; id cust; target item; "
                     "rules data=dw.assoc; run;");
    ASSERT_EQ(run.steps.at(0).end_code, 0) << run.log;
    EXPECT_EQ(psql->rows("SELECT cust, item, rank, ruleid, conf FROM t.recs"),
              (std::vector<std::string>{"c1|c|1|2|60", "c1|b|2|1|50", "c2|b|1|1|50", "c3||NULL|NULL|NULL"}));
}

/* Baskets of 400 customers (IDs c0 ...; store a number) and two rules, for runs in parts. */
void write_part_inputs(zyn::test::TestHost &h, const std::string &before, const std::string &after)
{
    std::string csv = "cust,store,item\n" + before;
    for (int c = 0; c < 400; ++c) {
        std::string row = "c" + std::to_string(c) + "," + std::to_string(c % 3) + ",";
        csv += row + "a\n";
        if (c % 4 != 1) csv += row + "b\n";
        if (c % 5 == 0) csv += row + "c\n";
    }
    h.write_file("tx.csv", csv + after);
    h.write_file("tx.schema.json", R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 6}},
        {"name": "store", "type": "number"}, {"name": "item", "type": "string", "constraints": {"maxLength": 2}}]})");
    h.write_file("assoc.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,50,1,1,a,b\n2,1,1,1,50,1,1,b,c\n");
}

std::string server_library(const std::string &db)
{
    return "postgresql:///" + db + "?host=" + g_server->folder() + "&port=5432&user=zyn&options=-csearch_path%3Dt";
}

/* OUT= on the server in parts: the same column types and rows, in the same order, as
   one worker writes, whether a numeric ID meets
   its first fraction in the first part, the last or nowhere; a failing part keeps the
   old table and leaves no other. */
TEST_F(PgTest, PartsWriteTheTableOfOneWorker)
{
    zyn::test::TestHost h;
    h.add_library("DW", server_library(g_db));
    const std::string program = "proc cartrec data=tx out=dw.scored include all_cust; id cust store; target item; "
                                "rules data=assoc; run;";
    struct Case {
        const char *what, *before, *after;
        bool fails;
    } cases[] = {
        {"whole numbers only", "", "", false},
        {"a fraction in the first part", "aa,0.5,a\naa,0.5,b\n", "", false},
        {"a fraction in the last part", "", "zz,2.5,a\nzz,2.5,b\n", false},
        {"a part fails late", "", "zz,1\n", true},
    };
    const std::string types = "SELECT column_name || ' ' || data_type FROM information_schema.columns WHERE "
                              "table_schema = 't' AND table_name = 'scored' ORDER BY ordinal_position";
    const std::string tables = "SELECT table_name FROM information_schema.tables WHERE table_schema = 't' ORDER BY 1";
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        write_part_inputs(h, k.before, k.after);
        psql->run("DROP TABLE IF EXISTS t.scored; CREATE TABLE t.scored (old text); INSERT INTO t.scored VALUES ('old');");
        auto one = h.run(program, {{"THREADS", "1"}, {"PARTBYTES", "1"}});
        ASSERT_EQ(one.steps.at(0).end_code != 0, k.fails) << one.log;
        const auto rows = psql->rows("SELECT * FROM t.scored"), declared = psql->rows(types);
        EXPECT_EQ(rows.size() == 1, k.fails);
        for (int threads : {3, 7}) {
            SCOPED_TRACE("THREADS=" + std::to_string(threads));
            auto many = h.run(program, {{"THREADS", std::to_string(threads)}, {"PARTBYTES", "1"}});
            EXPECT_GT(zyn::parts_of_last_step(), 1);
            EXPECT_EQ(many.steps.at(0).end_code, one.steps.at(0).end_code);
            EXPECT_EQ(many.log, one.log);
            EXPECT_EQ(psql->rows("SELECT * FROM t.scored"), rows);
            EXPECT_EQ(psql->rows(types), declared);
            EXPECT_EQ(psql->rows(tables), std::vector<std::string>{"scored"});
        }
    }
}

/* A worker killed in the middle of a run in parts: the step fails with 1012, the old
   table stays and no new one is left on the server. */
TEST_F(PgTest, KilledWorkerOfAPartKeepsTheOldTable)
{
    zyn::test::TestHost h;
    write_part_inputs(h, "", "");
    psql->run("CREATE TABLE t.scored (old text); INSERT INTO t.scored VALUES ('old');");
    h.write_file("p.zyn", "proc cartrec data=tx out=dw.scored; id cust store; target item; rules data=assoc; run;");
    const std::string zyn = std::string(ZYN_BIN_DIR) + "/zyn", log = h.path("log.txt"), lib = "DW=" + server_library(g_db);
    const zyn::test::KilledRun run = zyn::test::run_killing_stopped_worker(
        zyn, {"--lib", "WORK=" + h.dir().string(), "--lib", lib, "--log", log, "--set", "THREADS=3", "--set",
              "PARTBYTES=1", "--set", "WORKERSTOP=2", h.path("p.zyn")});
    ASSERT_GT(run.victim, 0) << "no stopped worker found";
    ASSERT_TRUE(run.killed);
    ASSERT_EQ(run.waited, run.pid);
    const int status = run.status;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(h.read_file("log.txt").find("CARTREC ended with code 1012."), std::string::npos) << h.read_file("log.txt");
    std::vector<std::string> tables;
    for (int tries = 0; tries < 100; ++tries) {   /* the server rolls back when it sees the connection closed */
        tables = psql->rows("SELECT table_name FROM information_schema.tables WHERE table_schema = 't'");
        if (tables.size() == 1) break;
        ::usleep(50000);
    }
    EXPECT_EQ(tables, std::vector<std::string>{"scored"});
    EXPECT_EQ(psql->rows("SELECT * FROM t.scored"), std::vector<std::string>{"old"});
}

}  // namespace
