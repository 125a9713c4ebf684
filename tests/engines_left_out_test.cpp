/*
** A build without a database engine: every way of naming a database of that kind (a
** library assignment, a quoted file:table name) says the build lacks the engine and
** which option builds it in, and nothing is read from or written to a CSV file instead.
** Built only when an engine is left out.
*/
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_host.h"

namespace {

using Outcome = zyn::test::CommandOutcome;

std::string quoted(const std::string &s) { return "'" + s + "'"; }

const char *const k_sqlite_missing = "this build of zyn lacks the SQLite engine (build it with -DZYN_WITH_SQLITE=ON)";
const char *const k_pg_missing =
    "this build of zyn lacks the PostgreSQL engine (build it with -DZYN_WITH_POSTGRESQL=ON)";

TEST(EnginesLeftOut, LibraryAssignmentSaysTheBuildLacksTheEngine)
{
    zyn::test::TestHost h;
    h.write_file("p.zyn", "proc cartrec data=tx out=recs no_rhs; id cust; target item; run;\n");
    struct Case {
        bool engine_in;
        std::string lib;
        const char *message;
    };
    const Case cases[] = {
        {ZYN_WITH_SQLITE != 0, "SHOP=" + h.path("shop.db"), k_sqlite_missing},
        {ZYN_WITH_SQLITE != 0, "SHOP=sqlite:" + h.path("shop"), k_sqlite_missing},
        {ZYN_WITH_POSTGRESQL != 0, "SHOP=postgresql://localhost/shop", k_pg_missing},
        {ZYN_WITH_POSTGRESQL != 0, "SHOP=postgres://localhost/shop", k_pg_missing},
        {ZYN_WITH_POSTGRESQL != 0, "SHOP=pg:dbname=shop", k_pg_missing},
    };
    for (const Case &c : cases) {
        if (c.engine_in) continue;
        Outcome o = zyn::test::run_zyn_program("--lib " + quoted(c.lib) + " " + quoted(h.path("p.zyn")));
        EXPECT_EQ(o.status, 2) << c.lib << "\n" << o.output;
        EXPECT_NE(o.output.find(std::string("library SHOP: ") + c.message), std::string::npos) << c.lib << "\n"
                                                                                              << o.output;
    }
}

TEST(EnginesLeftOut, QuotedDatabaseFileNameIsRefusedNotReadAsCsv)
{
    if (ZYN_WITH_SQLITE) GTEST_SKIP() << "this build has the SQLite engine";
    zyn::test::TestHost h;
    /* A CSV file that a fall-through would find and read. */
    h.write_file("shop.db", "cust,item\nC1,bread\n");
    h.write_file("tx.csv", "cust,item\nC1,bread\n");
    const std::string in_db = "data=" + quoted(h.path("shop.db") + ":trans") + " out=recs";
    const std::string out_db = "data=tx out=" + quoted(h.path("shop.db") + ":recs");
    for (const std::string &options : {in_db, out_db}) {
        auto r = h.run("proc cartrec " + options + " no_rhs; id cust; target item; run;");
        ASSERT_EQ(r.steps.size(), 1u) << r.log;
        EXPECT_NE(r.steps[0].end_code, 0) << options << "\n" << r.log;
        EXPECT_NE(r.log.find(k_sqlite_missing), std::string::npos) << options << "\n" << r.log;
    }
    EXPECT_FALSE(std::filesystem::exists(h.path("recs.csv")));
    EXPECT_EQ(h.read_file("shop.db"), "cust,item\nC1,bread\n");
}

}  // namespace
