/*
** CARTREC against the reference scorer on random small cases (tests/brute/random_case.h:
** association and sequence rules, NORM, hierarchies, numbers and texts mixed in data,
** rules and hierarchy levels), through every way a step reads and writes: CSV files in
** one pass (THREADS=1), the same cut into parts (THREADS=3, PARTBYTES=1), SQLite tables
** in and out, and GROUPBY= on shuffled rows. Every customer's rows must be the
** reference's; a disagreement prints the case.
*/
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brute/random_case.h"
#include "support/test_host.h"
#include "zyn/parts/parts.h"

namespace {

using brute::Case;
using brute::CaseFile;
using Rows = std::map<std::string, std::vector<double>>;

// Drives each case from a seed to a verdict. A test parameter pairs a path with a block number,
// and the seeds come from the block number alone, so all four paths meet the same 200 cases. For
// each seed, run_case writes the inputs, runs the program and reads the output back as a map from
// customer to RULEIDs. Both readers build the same keys and use NaN for a missing RULEID, so the
// test body can compare any path with the reference through ids_text, which ignores row order but
// not the number of rows.
enum class Path { one_pass, parts, sqlite, groupby };

// These labels also become test names through block_name, and gtest accepts only letters, digits
// and underscores there, so a new label must keep to them.
const char *path_name(Path p)
{
    switch (p) {
    case Path::one_pass: return "one_pass";
    case Path::parts: return "parts";
    case Path::sqlite: return "sqlite";
    case Path::groupby: return "groupby";
    }
    return "?";
}

// Blocks times cases gives the seeds 1 to 200: block 0 covers 1 to 25 and block 7 covers 176 to
// 200.
constexpr int kBlocks = 8;
constexpr int kCasesPerBlock = 25;

// One test parameter. Two Blocks with the same number and different paths run the same seeds, so a
// failure in just one of them points at the path.
struct Block {
    Path path;
    int block;
};

void write_csv(zyn::test::TestHost &h, const CaseFile &f)
{
    h.write_file(f.name + ".csv", brute::csv_text(f));
    h.write_file(f.name + ".schema.json", brute::schema_json(f));
}

/* OUT= of a CSV member: customer -> RULEIDs (NaN for a missing one). */
Rows csv_rows(const std::string &text)
{
    Rows rows;
    std::istringstream in(text);
    std::string line;
    // The header line is read and dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The split is at the last comma because the ID part may itself hold two variables:
        // "3,x,20" gives the key "3,x" and the RULEID 20.
        auto comma = line.rfind(',');
        std::string id = line.substr(comma + 1);
        // std::stod throws on an empty string, so an empty RULEID has to be turned into NaN before
        // it.
        rows[line.substr(0, comma)].push_back(id.empty() ? NAN : std::stod(id));
    }
    return rows;
}

std::string number_text(double d)
{
    // A whole number prints without a decimal point, so 12.0 becomes "12". The bound keeps the
    // cast inside the range of long long; NaN and infinities fail the test and go to time_text.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string((long long)d);
    return brute::time_text(d);
}

/* The case's members as SQLite tables with declared types, read back by zyn. */
void write_sqlite(const std::string &db, const std::vector<CaseFile> &files)
{
    sqlite3 *h = nullptr;
    // ASSERT_EQ leaves the enclosing function with a plain return, so this function has to stay
    // void.
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // One transaction around all the inserts spares a commit for each row.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    for (const CaseFile &f : files) {
        std::string create = "CREATE TABLE " + f.name + " (", insert = "INSERT INTO " + f.name + " VALUES (";
        // Both statements grow column by column, and the closing bracket is added where they are
        // used. A text column cust and a numeric column t give "(cust VARCHAR(16), t REAL" and
        // "(?, ?".
        for (size_t i = 0; i < f.columns.size(); i++) {
            create += (i ? ", " : "") + f.columns[i] + (f.kinds[i] == brute::Kind::number ? " REAL" : " VARCHAR(16)");
            insert += i ? ", ?" : "?";
        }
        ASSERT_EQ(sqlite3_exec(h, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, (insert + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
        for (const auto &row : f.rows) {
            for (size_t i = 0; i < row.size(); i++) {
                // SQLite numbers its parameters from 1.
                int at = (int)i + 1;
                // An empty number is stored as NULL, while an empty text stays an empty text.
                if (f.kinds[i] == brute::Kind::number)
                    row[i].empty() ? sqlite3_bind_null(st, at) : sqlite3_bind_double(st, at, std::stod(row[i]));
                else
                    sqlite3_bind_text(st, at, row[i].c_str(), -1, SQLITE_TRANSIENT);
            }
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(h);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(st);
        }
        // sqlite3_close refuses to close a connection that still has unfinalized statements.
        sqlite3_finalize(st);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

// Builds the same map as csv_rows. The checks are EXPECT_ ones because ASSERT_ can't be used in a
// function that returns a value; if the query can't be prepared, st stays null and the map comes
// back empty.
Rows sqlite_rows(const std::string &db, const std::string &table)
{
    Rows rows;
    sqlite3 *h = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, ("SELECT * FROM " + table).c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(h);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        /* The ID variables, as the CSV rows would hold them, then RULEID. */
        int last = sqlite3_column_count(st) - 1;
        std::string cust;
        // The key has to be spelled as in the CSV output: a REAL 7.0 and a text s1 become "7,s1".
        for (int i = 0; i < last; i++)
            cust += (i ? "," : "") + (sqlite3_column_type(st, i) == SQLITE_TEXT
                                          ? std::string((const char *)sqlite3_column_text(st, i))
                                          : number_text(sqlite3_column_double(st, i)));
        double id = sqlite3_column_type(st, last) == SQLITE_NULL ? NAN : sqlite3_column_double(st, last);
        rows[cust].push_back(id);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

// Turns a customer's RULEIDs into one comparable text. NaN is ordered as -1e300, since its own
// comparisons are all false and would break the ordering std::sort relies on. {30, NaN, 10} gives
// " . 10 30", and no rows at all give " (none)", which keeps them apart from one row with a
// missing RULEID.
std::string ids_text(std::vector<double> v)
{
    std::sort(v.begin(), v.end(), [](double a, double b) { return (std::isnan(a) ? -1e300 : a) < (std::isnan(b) ? -1e300 : b); });
    std::string s;
    for (double d : v) s += std::isnan(d) ? " ." : " " + number_text(d);
    return s.empty() ? " (none)" : s;
}

std::string history(const brute::Customer &c)
{
    std::string s;
    for (const auto &e : c.events) s += " " + e.item + "@" + brute::time_text(e.time);
    return s;
}

/* Runs one case through the path; the rows written, or a failure already added. */
bool run_case(const Case &k, Path path, Rows *got, std::string *log, int *parts)
{
    zyn::test::TestHost h;
    std::vector<CaseFile> files{brute::transactions_file(k, path == Path::groupby, k.seed), brute::rules_file(k)};
    for (const CaseFile &f : brute::hierarchy_files(k)) files.push_back(f);
    zyn::test::Settings settings{{"THREADS", "1"}};
    std::string program;
    if (path == Path::sqlite) {
        std::string db = h.path("case.db");
        write_sqlite(db, files);
        h.add_library("DB", "sqlite:" + db);
        program = k.program("db.tx", "db.rules", "db.scored", "db.h1", "db.h2");
    } else {
        for (const CaseFile &f : files) write_csv(h, f);
        // GROUPBY= names both ID variables when the case has two, to match what identifies a
        // customer.
        std::string grouped = k.two_ids ? "tx(groupby=cust store)" : "tx(groupby=cust)";
        program = k.program(path == Path::groupby ? grouped : "tx", "rules", "scored");
        // Only this path replaces the THREADS=1 settings; the test body then checks that the step
        // was really cut.
        if (path == Path::parts) settings = {{"THREADS", "3"}, {"PARTBYTES", "1"}};
    }
    auto r = h.run(program, settings);
    *log = r.log;
    *parts = zyn::parts_of_last_step();
    // The program must have run as exactly one step with end code 0. The message shows -1 when
    // there was no step at all.
    if (r.steps.size() != 1 || r.steps[0].end_code != 0) {
        ADD_FAILURE() << path_name(path) << " " << brute::describe(k) << "ended with "
                      << (r.steps.empty() ? -1 : r.steps[0].end_code) << ":\n" << r.log;
        return false;
    }
    *got = path == Path::sqlite ? sqlite_rows(h.path("case.db"), "scored") : csv_rows(h.read_file("scored.csv"));
    return true;
}

class PathsDifferential : public ::testing::TestWithParam<Block> {};

TEST_P(PathsDifferential, RowsPerCustomerMatchTheReference)
{
    const Block &b = GetParam();
    int cut = 0;
    for (int i = 0; i < kCasesPerBlock; i++) {
        // The added 1 makes the seeds start at 1: block 2 begins at 2 * 25 + 0 + 1 = 51.
        uint32_t seed = (uint32_t)(b.block * kCasesPerBlock + i + 1);
        Case k = brute::random_case(seed);
        Rows got;
        std::string log;
        int parts = 1;
        // The failure is already recorded, so the block goes on with the next seed. The skipped
        // case isn't counted in cut.
        if (!run_case(k, b.path, &got, &log, &parts)) continue;
        cut += parts > 1;
        Rows want = k.expected();
        int bad = 0;
        // Walking the case's customers, not the output, also compares those who have no rows on
        // one side or on both.
        for (const auto &c : k.customers) {
            std::vector<double> g = got.count(c.id) ? got[c.id] : std::vector<double>{};
            std::vector<double> w = want.count(c.id) ? want[c.id] : std::vector<double>{};
            if (ids_text(g) == ids_text(w)) continue;
            // Only the first disagreement of a case is printed, which is enough to fail the test.
            if (bad++ == 0)
                ADD_FAILURE() << path_name(b.path) << " " << brute::describe(k) << "rules:\n"
                              << brute::csv_text(brute::rules_file(k)) << "hierarchy:\n"
                              << [&] {
                                     std::string s;
                                     for (const auto &f : brute::hierarchy_files(k)) s += brute::csv_text(f);
                                     return s;
                                 }()
                              << "customer " << c.id << " with" << history(c) << ": CARTREC wrote" << ids_text(g)
                              << ", the reference" << ids_text(w) << "\nlog:\n" << log;
        }
        // The loop above can't see keys that belong to no customer, so the output is also searched
        // for them.
        for (const auto &entry : got) {
            const auto &cust = entry.first;
            if (!want.count(cust) && std::none_of(k.customers.begin(), k.customers.end(),
                                                  [&](const brute::Customer &c) { return c.id == cust; }))
                ADD_FAILURE() << path_name(b.path) << " seed " << seed << ": rows for an unknown customer " << cust;
        }
    }
    // Without this check a step that was never cut would pass here while only repeating the
    // one_pass path.
    if (b.path == Path::parts) {
        EXPECT_EQ(cut, kCasesPerBlock) << "every case is cut into parts";
    }
}

// Four paths with 8 blocks each make 32 tests.
std::vector<Block> blocks()
{
    std::vector<Block> out;
    for (Path p : {Path::one_pass, Path::parts, Path::sqlite, Path::groupby})
        for (int b = 0; b < kBlocks; b++) out.push_back({p, b});
    return out;
}

// Gives names such as groupby_7, unique because each pair of path and block occurs once.
std::string block_name(const ::testing::TestParamInfo<Block> &info)
{
    return std::string(path_name(info.param.path)) + "_" + std::to_string(info.param.block);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathsDifferential, ::testing::ValuesIn(blocks()), block_name);

}  // namespace
