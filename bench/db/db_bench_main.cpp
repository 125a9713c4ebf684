/*
** bench_db: the headline run (the t10i4d100k transactions scored against its 18,673
** association rules, with and without NO_RHS) with DATA=, RULES= and OUT= as CSV files,
** as tables of an SQLite database and as tables of a PostgreSQL server started for the
** run, side by side. Every run is a separate zyn process timed around it; the best of
** --repeat runs is kept. The tables are loaded beforehand with declared types from the
** files' schemas (SQLite through prepared inserts, PostgreSQL through COPY).
**
**   bench_db [--data DIR] [--work DIR] [--repeat N]
*/
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/pg_server.h"

namespace fs = std::filesystem;

namespace {

// One column of a table to load, with its type spelled for each database. columns_of fills these
// from a schema file, create_sql turns them into a CREATE TABLE statement, and load_sqlite also
// reads sql_sqlite to choose how a value is bound. main loads both databases from the same lists
// before it times any process, so the tables differ only in how each database names the types.
struct Column {
    std::string name, sql_sqlite, sql_pg;
};

// Maps schema types to SQL types. A field without a type counts as a string, and a string without
// a positive maxLength becomes TEXT; with maxLength 8 it becomes VARCHAR(8).
std::vector<Column> columns_of(const fs::path &schema)
{
    std::ifstream in(schema);
    nlohmann::json j = nlohmann::json::parse(in);
    std::vector<Column> cols;
    for (const auto &f : j["fields"]) {
        std::string type = f.value("type", "string"), name = f["name"];
        if (type == "integer") cols.push_back({name, "INTEGER", "int8"});
        else if (type == "number") cols.push_back({name, "REAL", "float8"});
        else {
            int n = f.contains("constraints") ? f["constraints"].value("maxLength", 0) : 0;
            std::string t = n > 0 ? "VARCHAR(" + std::to_string(n) + ")" : "TEXT";
            cols.push_back({name, t, n > 0 ? "varchar(" + std::to_string(n) + ")" : "text"});
        }
    }
    return cols;
}

// Column names are quoted, which keeps their case in PostgreSQL; the table name is not. Two
// columns give, for example, CREATE TABLE trans ("cust" INTEGER, "item" VARCHAR(8)).
std::string create_sql(const std::string &table, const std::vector<Column> &cols, bool pg)
{
    std::string s = "CREATE TABLE " + table + " (";
    for (size_t i = 0; i < cols.size(); ++i) s += (i ? ", \"" : "\"") + cols[i].name + "\" " + (pg ? cols[i].sql_pg : cols[i].sql_sqlite);
    return s + ")";
}

// Ends the program with status 2 and does not return, so callers go on without handling the failed
// case.
void die(const std::string &why)
{
    std::cerr << "bench_db: " << why << "\n";
    std::exit(2);
}

/* The CSV's rows into an SQLite table (the files hold no quoted values; lines may end in CRLF). */
void load_sqlite(sqlite3 *db, const std::string &table, const fs::path &csv, const std::vector<Column> &cols)
{
    if (sqlite3_exec(db, create_sql(table, cols, false).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    std::string ins = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < cols.size(); ++i) ins += i ? ",?" : "?";
    ins += ")";
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, ins.c_str(), -1, &st, nullptr);
    // One transaction around all the inserts; otherwise SQLite would commit after every row, and
    // loading would take far longer.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::ifstream in(csv);
    std::string line;
    // Drops the header line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t from = 0;
        for (size_t i = 0; i < cols.size(); ++i) {
            // Cuts the next field. For "12,i7" the first pass takes "12" and moves from to 3, the
            // second finds no comma, takes "i7" and moves from to the line's end. Any further
            // column then reads as empty, since substr at the end is still valid.
            size_t comma = line.find(',', from);
            std::string v = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            from = comma == std::string::npos ? line.size() : comma + 1;
            // An empty field becomes NULL, as it does in PostgreSQL's CSV COPY, so both databases
            // hold the same values. It also keeps empty text away from stoll and stod, which would
            // throw.
            if (v.empty()) sqlite3_bind_null(st, int(i + 1));
            else if (cols[i].sql_sqlite == "INTEGER") sqlite3_bind_int64(st, int(i + 1), std::stoll(v));
            else if (cols[i].sql_sqlite == "REAL") sqlite3_bind_double(st, int(i + 1), std::stod(v));
            else sqlite3_bind_text(st, int(i + 1), v.data(), int(v.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
        // A statement must be reset before it can be bound again. The old bindings survive a
        // reset, but the loop above rebinds every column for each row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Runs a statement whose rows, if it has any, are not needed. The result has to be cleared by
// hand, since libpq hands its ownership to the caller.
void pg_exec(PGconn *c, const std::string &sql)
{
    PGresult *r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) die(PQerrorMessage(c));
    PQclear(r);
}

void load_pg(PGconn *c, const std::string &table, const fs::path &csv, const std::vector<Column> &cols)
{
    pg_exec(c, create_sql(table, cols, true));
    PGresult *r = PQexec(c, ("COPY " + table + " FROM STDIN WITH (FORMAT csv, HEADER true)").c_str());
    if (PQresultStatus(r) != PGRES_COPY_IN) die(PQerrorMessage(c));
    PQclear(r);
    std::ifstream in(csv, std::ios::binary);
    std::vector<char> buf(1 << 20);
    // The last read comes up short and sets the stream's fail state, but gcount still tells how
    // many bytes arrived, so they are sent before the loop ends. Blocks may split a row; COPY
    // takes them as one stream.
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        if (in.gcount() > 0 && PQputCopyData(c, buf.data(), int(in.gcount())) != 1) die(PQerrorMessage(c));
    }
    // A null message ends the copy normally. Whether the server accepted the rows is known only
    // from the result fetched next.
    PQputCopyEnd(c, nullptr);
    r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(c));
    PQclear(r);
    // Gives PostgreSQL's planner statistics on the freshly loaded table before the timed runs.
    pg_exec(c, "ANALYZE " + table);
}

// The outcome of one process. rows_written stays text because it is only printed and compared; it
// is empty when the log has no such message.
struct Run {
    double seconds = 0;
    std::string rows_written;
    int status = 0;
};

/* One zyn process on the program; wall time around it and the rows it says it wrote. */
Run run_zyn(const std::vector<std::string> &libs, const std::string &program, const fs::path &work)
{
    fs::path prog = work / "bench.zyn", log = work / "bench.log";
    // The temporary stream is destroyed at the end of this statement, so the program is complete
    // on disk before the child starts.
    std::ofstream(prog) << program;
    // Entries of libs that begin with "--" go through as options, such as --set=THREADS=1; the
    // others become values of --lib.
    std::vector<std::string> args = {std::string(ZYN_BIN_DIR) + "/zyn"};
    for (const std::string &l : libs)
        if (l.rfind("--", 0) == 0) args.push_back(l);
        else args.insert(args.end(), {"--lib", l});
    args.insert(args.end(), {"--log", log.string(), prog.string()});
    // The pointers refer to the strings in args, so args must not change from here until execv.
    // The null pointer ends the list, as execv requires.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The clock starts before fork and is read after waitpid, so starting the process and opening
    // its libraries are part of the time.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A process ended by a signal is reported as 128; 127 means that execv failed.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    size_t p = text.find("rows written: ");
    // Takes the digits after the 14 characters of the phrase: "rows written: 250" gives "250". If
    // the digits end the log, the length is larger than what is left and substr stops at the end.
    if (p != std::string::npos) r.rows_written = text.substr(p + 14, text.find_first_not_of("0123456789", p + 14) - p - 14);
    if (r.status != 0) std::cerr << text;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    fs::path data, work;
    // The environment gives the default folder, which --data replaces. A repeat count below 1 is
    // raised to 1, so each combination has at least one run.
    if (const char *dir = std::getenv("ZYN_BENCH_DATA")) data = dir;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--data") data = argv[i + 1];
        else if (a == "--work") work = argv[i + 1];
        else if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
        else die("unknown option " + a);
    }
    if (data.empty()) die("give the folder of the standard workload: --data DIR or ZYN_BENCH_DATA");
    if (work.empty()) work = fs::path(ZYN_BIN_DIR).parent_path() / "bench-db-work";
    // Whatever the work folder held is deleted on each start, so --work must not name a folder
    // with anything to keep. The tables are then always created in a new SQLite file.
    fs::remove_all(work);
    fs::create_directories(work / "csv");
    const fs::path trans = data / "t10i4d100k.csv", rules = data / "rules_t10_s05.csv";
    if (!fs::exists(trans) || !fs::exists(rules)) die("the standard workload is not in " + data.string());
    auto tcols = columns_of(data / "t10i4d100k.schema.json"), rcols = columns_of(data / "rules_t10_s05.schema.json");

    std::cerr << "loading SQLite...\n";
    fs::path db = work / "shop.db";
    sqlite3 *s = nullptr;
    sqlite3_open(db.c_str(), &s);
    load_sqlite(s, "trans", trans, tcols);
    load_sqlite(s, "rules", rules, rcols);
    // Closed before the timed runs, which open the same file from other processes.
    sqlite3_close(s);

    std::cerr << "starting PostgreSQL and loading...\n";
    zyn::test::PgServer server;
    std::string why;
    // PostgreSQL is optional: when the server does not start, the reason is printed and its rows
    // are left out of the table.
    bool pg = server.start(&why);
    if (!pg) std::cerr << "PostgreSQL runs skipped: " << why << "\n";
    else {
        PGconn *c = PQconnectdb(server.conninfo().c_str());
        if (PQstatus(c) != CONNECTION_OK) die(PQerrorMessage(c));
        load_pg(c, "trans", trans, tcols);
        load_pg(c, "rules", rules, rcols);
        PQfinish(c);
    }

    int64_t data_rows = 0;
    {
        std::ifstream in(trans);
        std::string line;
        while (std::getline(in, line)) ++data_rows;
        // Takes the header line off the count, which is the numerator of the rows per second.
        --data_rows;
    }
    struct Storage {
        const char *name;
        const char *out_in;
        std::vector<std::string> libs;
        std::string data, rules, out;
    };
    const std::string csv_lib = "OUTF=" + (work / "csv").string();
    // CSV has to stay first, because the first storage gives the time and row count that the
    // others are compared with. With PostgreSQL there are five storages, so two thread settings,
    // two options and three repeats make 60 runs.
    std::vector<Storage> storages = {
        {"CSV", "CSV", {csv_lib}, "'" + trans.string() + "'", "'" + rules.string() + "'", "outf.recs"},
        {"SQLite", "CSV", {csv_lib, "SHOP=" + db.string()}, "shop.trans", "shop.rules", "outf.recs"},
        {"SQLite", "SQLite", {"SHOP=" + db.string()}, "shop.trans", "shop.rules", "shop.recs"},
    };
    if (pg) {
        storages.push_back({"PostgreSQL", "CSV", {csv_lib, "DW=pg:" + server.conninfo()}, "dw.trans", "dw.rules", "outf.recs"});
        storages.push_back({"PostgreSQL", "PostgreSQL", {"DW=pg:" + server.conninfo()}, "dw.trans", "dw.rules", "dw.recs"});
    }

    std::printf("\nHeadline run: t10i4d100k (%lld rows, 100,000 customers) x rules_t10_s05 (18,673 rules), best of %d\n\n",
                static_cast<long long>(data_rows), repeat);
    std::printf("| THREADS | options | DATA=, RULES= in | OUT= in | time (s) | DATA= rows/s | OUT= rows | vs CSV |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const char *threads : {"1", "default"})
    for (const char *opt : {"", " no_rhs"}) {
        double csv_time = 0;
        std::string csv_rows;
        for (const Storage &st : storages) {
            std::string program = "proc cartrec data=" + st.data + " out=" + st.out + opt + ";\n  id cust;\n  target item;\n"
                                  "  rules data=" + st.rules + ";\nrun;\n";
            Run best;
            for (int k = 0; k < repeat; ++k) {
                std::vector<std::string> args = st.libs;
                // The "default" setting passes no option and leaves the thread count to zyn.
                if (std::string(threads) == "1") args.push_back("--set=THREADS=1");
                Run r = run_zyn(args, program, work);
                if (r.status != 0) die(std::string(st.name) + " run failed");
                // The first run is taken unconditionally, since best starts at 0 seconds and no
                // run could be faster.
                if (k == 0 || r.seconds < best.seconds) best = r;
            }
            // Still zero only for the first storage, whose own ratio is thus 1.00x. A later
            // storage with another row count is marked in the table but does not stop the program.
            if (csv_time == 0) {
                csv_time = best.seconds;
                csv_rows = best.rows_written;
            }
            std::printf("| %s | %s | %s | %s | %.2f | %.0f | %s%s | %.2fx |\n", threads, *opt ? "NO_RHS" : "plain", st.name, st.out_in,
                        best.seconds, double(data_rows) / best.seconds, best.rows_written.c_str(),
                        best.rows_written == csv_rows ? "" : " (differs from CSV!)", best.seconds / csv_time);
            std::fflush(stdout);
        }
    }
    server.stop();
    return 0;
}
