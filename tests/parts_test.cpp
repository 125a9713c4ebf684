/*
** Scoring in parts at once (THREADS=N): OUT= and the log are the same bytes as with one
** worker, whatever N and wherever the cuts fall. PARTBYTES=1 lets every few rows be a
** part, so cuts land next to quoted line breaks, inside long customers, among blank
** TARGETs and anonymous runs. Also a failing part, a killed worker, FIRSTOBS=/OBS=,
** and OUT= as an SQLite table (PostgreSQL's are in dataset_pg_test).
*/
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/stopped_worker.h"
#include "support/test_host.h"
#include "zyn/parts/parts.h"
#include "zyncartr/scoring/basket.h"

namespace {

namespace fs = std::filesystem;
using zyn::test::Settings;
using zyn::test::TestHost;

/* A small generator that every run of the test repeats exactly. */
struct Lcg {
    uint64_t s;
    uint32_t next(uint32_t n)
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t((s >> 33) % n);
    }
};

const char *const k_items[] = {"A", "B", "C", "D", "E", "F", "G", "H", "P1", "P2"};

/* Customers whose IDs need quotes (commas, doubled quotes, line breaks), a long
   customer, one customer in two runs, blank TARGETs, anonymous runs, and a time. */
std::string transactions(int customers, uint64_t seed)
{
    Lcg g{seed};
    std::string csv = "cust,store,item,t\n";
    auto id_text = [](int c) -> std::string {
        switch (c % 5) {
        case 0: return "c" + std::to_string(c);
        case 1: return "\"c" + std::to_string(c) + ",x\"";
        case 2: return "\"c" + std::to_string(c) + "\nline\"";
        case 3: return "\"q\"\"" + std::to_string(c) + "\"";
        default: return "\"c" + std::to_string(c) + "\r\nz\"";
        }
    };
    for (int c = 0; c < customers; ++c) {
        int rows = c == customers / 2 ? 120 : 1 + int(g.next(7));
        std::string id = id_text(c), store = std::to_string(c % 3);
        if (c % 23 == 7) id = "", store = "";   /* every ID missing: an anonymous run */
        if (c % 31 == 11) id = id_text(c - 3), store = std::to_string((c - 3) % 3);   /* a second run */
        for (int r = 0; r < rows; ++r) {
            std::string item = g.next(13) == 0 ? "" : k_items[g.next(8)];
            csv += id + "," + store + "," + item + "," + std::to_string(r * 2 + int(g.next(3))) + "\n";
            if (g.next(17) == 0) csv += "\n";   /* an empty line is no row */
        }
    }
    return csv;
}

void write_inputs(TestHost &h, int customers, uint64_t seed)
{
    h.write_file("tx.csv", transactions(customers, seed));
    h.write_file("tx.schema.json",
                 R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 12}},
                    {"name": "store", "type": "integer"},
                    {"name": "item", "type": "string", "constraints": {"maxLength": 8}},
                    {"name": "t", "type": "number"}]})");
    h.write_file("rules.csv",
                 "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3\n"
                 "1,1,1,5,50,1.5,10,A,B,\n2,2,1,5,50,1.5,10,A,C,D\n3,1,0,5,50,1.5,10,E,,\n"
                 "4,1,1,5,50,1.5,10,P1,F,\n5,2,1,5,50,1.5,10,B,G,P2\n6,1,1,5,50,1.5,10,H,A,\n");
    h.write_file("seqrules.csv",
                 "RULEID,NITEMS,COUNT,CONF,SUPPORT,ISET1,ISET2,ISET3\n"
                 "1,2,5,50,10,A,B,\n2,2,5,50,10,A & C,D,\n3,3,5,50,10,B,E,F\n4,2,5,50,10,P1,H,\n");
    h.write_file("dim.csv", "child,parent\nA,P1\nB,P1\nC,P2\nG,P2\n");
}

const char *const k_programs[] = {
    "proc cartrec data=tx out=scored include all_cust minsz=2 maxsz=40; id cust store / nomiss; "
    "target item / nomiss; rules data=rules; dimension data=dim child=child parent=parent; run;",
    "proc cartrec data=tx out=scored no_rhs; id cust store; target item; rules data=rules; run;",
    "proc cartrec data=tx out=scored include all_cust; id cust / nomiss; target item; rules data=seqrules; "
    "sequence t same=1 window=9; run;",
    "proc cartrec data=tx out=scored no_rhs maxsz=60; id store cust; target item / nomiss; rules data=seqrules; "
    "sequence t; dimension data=dim child=child parent=parent; run;",
    "proc cartrec data=tx(firstobs=37 obs=611) out=scored; id cust store; target item; rules data=rules; run;",
    "proc cartrec data=tx(firstobs=200) out=scored include all_cust; id cust; target item / nomiss; rules data=rules; run;",
    "proc cartrec data=tx(obs=5) out=scored; id cust; target item; rules data=rules; run;",
};

struct Outcome {
    int code;
    std::string log, out;
    int parts;
};

Outcome run(TestHost &h, const std::string &program, int threads)
{
    Settings s{{"THREADS", std::to_string(threads)}, {"PARTBYTES", "1"}};
    auto r = h.run(program, s);
    return {r.steps.empty() ? -1 : r.steps[0].end_code, r.log,
            h.file_exists("scored.csv") ? h.read_file("scored.csv") : "", zyn::parts_of_last_step()};
}

void expect_same_as_one_worker(TestHost &h, const std::string &program, bool expect_cut)
{
    SCOPED_TRACE(program);
    Outcome one = run(h, program, 1);
    ASSERT_EQ(one.parts, 1);
    for (int threads : {2, 3, 7}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        Outcome many = run(h, program, threads);
        EXPECT_EQ(many.code, one.code);
        EXPECT_EQ(many.log, one.log);
        EXPECT_TRUE(many.out == one.out) << "OUT= differs";
        if (expect_cut) {
            EXPECT_GT(many.parts, 1);
        }
    }
}

std::set<std::string> folder_entries(const TestHost &h)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(h.dir())) names.insert(e.path().filename().string());
    return names;
}

TEST(Parts, SameOutAndLogAsOneWorker)
{
    TestHost h;
    write_inputs(h, 160, 7);
    for (const char *p : k_programs) expect_same_as_one_worker(h, p, std::string(p).find("obs=5)") == std::string::npos);
}

/* Customers whose rows are not adjacent, met again within a part and across parts: the
   warning names the first one met again, by its observation in the whole data set, and
   counts them as one pass does, for every customer of every part: many customers a
   part, and ID values long enough to be hashed, which the step's process confirms by
   their texts. */
TEST(Parts, SplitCustomersWithinAndAcrossParts)
{
    auto customers = [](int from, int to, const std::string &prefix = "") {
        std::string s;
        for (int i = from; i <= to; i++) s += prefix + std::to_string(i) + ",A\n";
        return s;
    };
    const int many = 200000;
    const std::string p = "customer-";   /* 9 bytes and more: hashed */
    struct Case {
        std::string csv;
        int threads;
        const char *warning;   /* the head of the warning, or null for none */
        const char *count;
    } cases[] = {
        {customers(1, 2) + "1,A\n" + customers(3, 400) + "5,B\n", 7, "WARNING: Customer 1 (observation 3) appears",
         "2."},
        {customers(1, 400) + "5,B\n" + "3,B\n", 7, "WARNING: Customer 5 (observation 401) appears", "2."},
        {customers(1, 500), 3, nullptr, nullptr},
        {customers(1, many) + "65545,B\n7,B\n", 2, "WARNING: Customer 65545 (observation 200001) appears", "2."},
        {customers(1, 300, p) + p + "1,B\n" + customers(301, 400, p) + p + "350,B\n", 7,
         "WARNING: Customer customer-1 (observation 301) appears", "2."},
        {customers(1, 400, p), 7, nullptr, nullptr},
    };
    const std::string program = "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;";
    for (const Case &k : cases) {
        TestHost h;
        write_inputs(h, 1, 1);
        h.write_file("tx.csv", "cust,item\n" + k.csv);
        fs::remove(h.dir() / "tx.schema.json");
        Outcome one = run(h, program, 1), cut = run(h, program, k.threads);
        SCOPED_TRACE(one.log);
        EXPECT_EQ(one.code, 0);
        EXPECT_GT(cut.parts, 1);
        EXPECT_EQ(cut.code, one.code);
        EXPECT_EQ(cut.log, one.log);
        EXPECT_EQ(cut.out, one.out);
        if (k.warning != nullptr) {
            EXPECT_NE(one.log.find(k.warning), std::string::npos);
            EXPECT_NE(one.log.find(std::string("not adjacent: ") + k.count), std::string::npos);
        } else {
            EXPECT_EQ(one.log.find("not adjacent"), std::string::npos);
        }
    }
}

TEST(Parts, FewCustomers)
{
    /* One customer (nowhere to cut), then fewer customers than workers. */
    for (int customers : {1, 2, 4}) {
        TestHost h;
        write_inputs(h, customers, 11);
        SCOPED_TRACE(customers);
        expect_same_as_one_worker(h, k_programs[0], false);
        expect_same_as_one_worker(h, k_programs[2], false);
        if (customers == 1) {
            EXPECT_EQ(run(h, k_programs[1], 7).parts, 1);
        }
    }
}

TEST(Parts, SmallDataSetsAndStdinAreNotCut)
{
    TestHost h;
    write_inputs(h, 40, 3);
    auto r = h.run(k_programs[1], {{"THREADS", "4"}});   /* under the default PARTBYTES */
    EXPECT_EQ(r.steps.at(0).end_code, 0);
    EXPECT_EQ(zyn::parts_of_last_step(), 1);
    EXPECT_EQ(r.log.find("THREADS"), std::string::npos);
}

/* An SQLite table as DATA= is cut by rowid ranges (each worker opens the file itself):
   the same OUT= and log as one worker. A view cannot be read from a place, nor can an
   OUT= of the database be written apart: one worker, without comment. */
/* The declaration, the tables and every row (its rowid, then each value with its storage
   class) of an SQLite file, as its own client reads them. */
std::string sqlite_contents(const fs::path &file)
{
    sqlite3 *c = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(c);
        return "cannot open";
    }
    std::vector<std::string> tables;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(c, "SELECT name, sql FROM sqlite_schema ORDER BY name", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        out += reinterpret_cast<const char *>(sqlite3_column_text(s, 1)) + std::string("\n");
    }
    sqlite3_finalize(s);
    for (const std::string &t : tables) {
        sqlite3_prepare_v2(c, ("SELECT rowid, * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int k = 0; k < sqlite3_column_count(s); ++k) {
                const char *v = reinterpret_cast<const char *>(sqlite3_column_text(s, k));
                out += std::to_string(sqlite3_column_type(s, k)) + ":" + (v ? v : "") + "|";
            }
            out += "\n";
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(c);
    return out;
}

/* Every file under a folder, with its size. */
std::set<std::string> files_under(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
    return names;
}

TEST(Parts, SqliteTablesAreCutViewsAreNotAndOutputsMayShareTheirFile)
{
    TestHost h;
    write_inputs(h, 60, 3);
    fs::path db = h.dir() / "shop.sqlite";
    sqlite3 *c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c,
                           "CREATE TABLE tx (cust TEXT, item TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                           " INSERT INTO tx SELECT 'c' || (i / 7), char(65 + (i * 5) % 8) FROM n;"
                           "CREATE VIEW txv AS SELECT * FROM tx ORDER BY cust;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
    h.add_library("SHOP", db.string());
    struct Case {
        const char *program;
        bool cut;
    } cases[] = {
        {"proc cartrec data=shop.tx out=scored; id cust; target item; rules data=rules; run;", true},
        {"proc cartrec data=shop.txv out=scored; id cust; target item; rules data=rules; run;", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.program);
        Outcome one = run(h, k.program, 1), many = run(h, k.program, 4);
        EXPECT_EQ(one.code, 0) << one.log;
        EXPECT_EQ(many.code, 0);
        if (k.cut) {
            EXPECT_GT(many.parts, 1);
            EXPECT_GT(std::count(one.out.begin(), one.out.end(), '\n'), 10);
        } else {
            EXPECT_EQ(many.parts, 1);
        }
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.out, one.out);
    }
    /* DATA= and OUT= in one file: the workers read it while the step's transaction is
       open, and the parts' rows go in at its commit. */
    const std::string program = "proc cartrec data=shop.tx out=shop.scored; id cust; target item; rules data=rules; run;";
    Outcome one = run(h, program, 1);
    ASSERT_EQ(one.code, 0) << one.log;
    const std::string table = sqlite_contents(db);
    Outcome many = run(h, program, 4);
    EXPECT_GT(many.parts, 1);
    EXPECT_EQ(many.log, one.log);
    EXPECT_EQ(sqlite_contents(db), table);
    EXPECT_GT(std::count(table.begin(), table.end(), '\n'), 20);
}

TEST(Parts, FailingPartFailsTheStepAndKeepsOldOut)
{
    /* A hierarchy parent among the transactions late in the data (1008), then a row
       with a missing value late in the data (1012 naming its line, after quoted line
       breaks): the step ends as with one worker, the old OUT= stays, nothing is left. */
    TestHost h;
    write_inputs(h, 160, 5);
    std::string tx = h.read_file("tx.csv");
    std::string program = std::string(k_programs[0]);
    const std::string cases[] = {tx + "zz,1,P1,3\nzz,1,A,4\n", tx + "zz,1,A\n" + "zy,2,B,1\n"};
    for (const std::string &data : cases) {
        h.write_file("tx.csv", data);
        h.write_file("scored.csv", "cust,store,RULEID\nold,1,1\n");
        std::set<std::string> before = folder_entries(h);
        Outcome one = run(h, program, 1);
        ASSERT_NE(one.code, 0) << one.log;
        for (int threads : {3, 7}) {
            Outcome many = run(h, program, threads);
            EXPECT_GT(many.parts, 1);
            EXPECT_EQ(many.code, one.code);
            EXPECT_EQ(many.log, one.log);
            EXPECT_EQ(many.out, "cust,store,RULEID\nold,1,1\n");
            EXPECT_EQ(folder_entries(h), before);
        }
    }
}

/* OUT= as an SQLite table in parts: the same declaration and rows as one worker writes,
   whether a numeric ID meets its first fraction in the first part, in the last or
   nowhere; a failing part keeps the old table and leaves nothing behind. Spools go to
   TMPDIR. */
TEST(Parts, SqliteOutputIsTheTableOfOneWorker)
{
    TestHost h;
    write_inputs(h, 160, 5);
    h.write_file("tx.schema.json",
                 R"({"fields": [{"name": "cust", "type": "string", "constraints": {"maxLength": 12}},
                    {"name": "store", "type": "number"},
                    {"name": "item", "type": "string", "constraints": {"maxLength": 8}},
                    {"name": "t", "type": "number"}]})");
    const fs::path db = h.dir() / "shop.sqlite", tmp = h.dir() / "tmp";
    fs::create_directory(tmp);
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir ? tmpdir : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    h.add_library("SHOP", db.string());
    const std::string tx = h.read_file("tx.csv"), head = "cust,store,item,t\n", body = tx.substr(head.size());
    const std::string program = "proc cartrec data=tx out=shop.scored include all_cust; id cust store / nomiss; "
                                "target item / nomiss; rules data=rules; run;";
    struct Case {
        const char *what;
        std::string data;
        bool fails;
    } cases[] = {
        {"whole numbers only", tx, false},
        {"a fraction in the first part", head + "aa,0.5,A,1\naa,0.5,B,2\n" + body, false},
        {"a fraction in the last part", tx + "zz,2.5,A,3\nzz,2.5,B,4\n", false},
        {"a part fails late", tx + "zz,1,A\nzy,2,B,1\n", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        h.write_file("tx.csv", k.data);
        fs::remove(db);
        sqlite3 *c = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(c, "CREATE TABLE scored (old TEXT); INSERT INTO scored VALUES ('old');", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(c);
        const std::string before = sqlite_contents(db);
        Outcome one = run(h, program, 1);
        const std::string table = sqlite_contents(db);
        ASSERT_EQ(one.code != 0, k.fails) << one.log;
        EXPECT_EQ(table == before, k.fails) << table;
        for (int threads : {3, 7}) {
            SCOPED_TRACE("THREADS=" + std::to_string(threads));
            Outcome many = run(h, program, threads);
            EXPECT_GT(many.parts, 1);
            EXPECT_EQ(many.code, one.code);
            EXPECT_EQ(many.log, one.log);
            EXPECT_EQ(sqlite_contents(db), table);
            EXPECT_TRUE(files_under(tmp).empty());
            EXPECT_FALSE(fs::exists(db.string() + "-journal"));
        }
    }
    if (saved_tmpdir.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
}

/* The command line with a worker killed from outside: the step fails with 1012 and a
   message naming the signal, OUT= (a CSV file, an SQLite table) stays as it was, no
   temporary is left. */
TEST(Parts, KilledWorkerFailsTheStep)
{
    TestHost h;
    write_inputs(h, 300, 9);
    const fs::path db = h.dir() / "shop.sqlite";
    sqlite3 *c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c, "CREATE TABLE scored (old TEXT); INSERT INTO scored VALUES ('old');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
    h.write_file("scored.csv", "cust,store,RULEID\nold,1,1\n");
    const std::string table = sqlite_contents(db);
    struct Case {
        const char *out;
    } cases[] = {{"scored"}, {"shop.scored"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.out);
        std::string program = k_programs[1];
        program.replace(program.find("out=scored"), 10, std::string("out=") + k.out);
        h.write_file("p.zyn", program);
        std::set<std::string> before = folder_entries(h);
        std::string zyn = std::string(ZYN_BIN_DIR) + "/zyn", log = h.path("log.txt");
        /* The worker of part 2 stops itself; it is found among zyn's children and killed. */
        const zyn::test::KilledRun run = zyn::test::run_killing_stopped_worker(
            zyn, {"--lib", "WORK=" + h.dir().string(), "--lib", "SHOP=" + db.string(), "--log", log, "--set",
                  "THREADS=3", "--set", "PARTBYTES=1", "--set", "WORKERSTOP=2", h.path("p.zyn")});
        ASSERT_GT(run.victim, 0) << "no stopped worker found";
        ASSERT_TRUE(run.killed);
        ASSERT_EQ(run.waited, run.pid);
        const int status = run.status;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        std::string text = h.read_file("log.txt");
        EXPECT_NE(text.find("ERROR: The worker that scored part 2 of 3 of WORK.TX was ended by signal 9"), std::string::npos)
            << text;
        EXPECT_NE(text.find("CARTREC ended with code 1012."), std::string::npos) << text;
        EXPECT_EQ(h.read_file("scored.csv"), "cust,store,RULEID\nold,1,1\n");
        EXPECT_EQ(sqlite_contents(db), table);
        before.insert("log.txt");
        EXPECT_EQ(folder_entries(h), before);
    }
}

/* A part's rows that cannot be copied into OUT= (here the output would pass the file
   size limit while the spools of the parts stay under it): the step fails naming the
   write that failed, OUT= stays as it was, no temporary is left. */
TEST(Parts, FailedCopyIntoOutKeepsOldOut)
{
    TestHost h;
    write_inputs(h, 600, 11);
    h.write_file("p.zyn", k_programs[0]);
    std::string zyn = std::string(ZYN_BIN_DIR) + "/zyn", log = h.path("log.txt");
    auto run_zyn = [&](long limit) {
        pid_t pid = fork();
        if (pid == 0) {
            if (limit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);   /* a write past the limit fails instead */
                rlimit rl{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            execl(zyn.c_str(), "zyn", "--lib", ("WORK=" + h.dir().string()).c_str(), "--log", log.c_str(), "--set",
                  "THREADS=3", "--set", "PARTBYTES=1", h.path("p.zyn").c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run_zyn(0), 0) << h.read_file("log.txt");
    const size_t whole = h.read_file("scored.csv").size();
    ASSERT_GT(whole, size_t(4000));
    h.write_file("scored.csv", "cust,store,RULEID\nold,1,1\n");
    std::set<std::string> before = folder_entries(h);
    EXPECT_EQ(run_zyn(long(whole / 2)), 2);
    std::string text = h.read_file("log.txt");
    EXPECT_NE(text.find("ERROR: Data set WORK.SCORED (scored.csv): writing scored.csv failed: File too large."), std::string::npos)
        << text;
    EXPECT_EQ(h.read_file("scored.csv"), "cust,store,RULEID\nold,1,1\n");
    before.insert("log.txt");
    EXPECT_EQ(folder_entries(h), before);
}

}  // namespace
