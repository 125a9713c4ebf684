/*
** CSV members at the edges of what a reader holds: a header of very many columns opens in
** one pass; a row longer than the scanner's limit is refused once the limit is read,
** without growing toward the size of the row; and a row that does not fit in memory
** ends the step as memory exhausted (1016) with its ERROR line, not as a statement error
** or a crash. Files of gigabytes are sparse, so they cost no disk.
*/
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dataset_fixture.h"
#include "support/test_host.h"
#include "zyn/dataset/csv/csv_scan.h"

namespace {

namespace fs = std::filesystem;

class CsvLimitsTest : public dstest::DatasetTest {
protected:
    /* `head`, then zero bytes (no line end) up to `size` bytes, as a hole in the file. */
    void sparse_file(const std::string &name, const std::string &head, off_t size)
    {
        file(name, head);
        ASSERT_EQ(::truncate((dir / name).c_str(), size), 0);
    }
};

/* Runs `body` in a child process whose address space may grow by `extra` bytes at most;
   true when the child ended with status 0. */
bool in_bounded_child(rlim_t extra, const std::function<bool()> &body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        long pages = 0;
        if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit lim{rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + extra, RLIM_INFINITY};
        lim.rlim_max = lim.rlim_cur;
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

/* Duplicate names are found in one pass over the header, and a header of 200,000
   columns opens (its ctest TIMEOUT is the bound: checked pairwise, it took minutes). */
TEST_F(CsvLimitsTest, HeaderOfVeryManyColumnsOpens)
{
    constexpr int COLUMNS = 200000;
    std::string header, row;
    for (int c = 0; c < COLUMNS; ++c) {
        header += (c ? ",c" : "c") + std::to_string(c);
        row += c ? ",1" : "1";
    }
    file("wide.csv", header + "\n" + row + "\n");
    file("dup.csv", header + ",C0\n" + row + ",1\n");
    host_ds *ds = open("wide");
    ASSERT_NE(ds, nullptr);
    int64_t nvars = 0;
    EXPECT_EQ(svc.ds_info(ds, DS_INFO_VAR_COUNT, &nvars), 0);
    EXPECT_EQ(nvars, COLUMNS);
    EXPECT_EQ(dstest::name_of(info(ds, COLUMNS)), "c" + std::to_string(COLUMNS - 1));
    EXPECT_EQ(read_all(ds, {{COLUMNS, BIND_INTERNAL, 8}}), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(open_error("dup"), "Data set T.DUP (dup.csv): columns 1 and " + std::to_string(COLUMNS + 1) +
                                     " are both named C0.");
}

/* A row of gigabytes (a quote left open, a file that is no CSV) is refused once the
   scanner's limit is read, in the header as in a data row, in a process that may not
   grow by much more than that limit. */
TEST_F(CsvLimitsTest, LongRowIsRefusedAtTheLimit)
{
    if (ZYN_SANITIZED) GTEST_SKIP() << "the sanitizer's address space is not limited";
    const off_t huge = off_t(3) << 30;
    sparse_file("head.csv", "a", huge);
    sparse_file("row.csv", "a\n", huge);
    file("row.schema.json", R"({"fields":[{"name":"a","constraints":{"maxLength":8}}]})");
    const std::string limit = std::to_string(zyn::CsvScanner::MAX_ROW);
    const rlim_t room = zyn::CsvScanner::MAX_ROW * 2 + (rlim_t(256) << 20);
    EXPECT_TRUE(in_bounded_child(room, [&] {
        std::string err;
        bool refused = zyn::open_input({"T", "head", "", false}, {}, &err) == nullptr &&
                       err == "Data set T.HEAD (head.csv), line 1: the row is too long: a row may hold up to " + limit +
                                  " bytes (is a quote left open?).";
        if (!refused) std::fprintf(stderr, "%s\n", err.c_str());
        return refused;
    }));
    EXPECT_TRUE(in_bounded_child(room, [&] {
        std::string err;
        host_ds *ds = zyn::open_input({"T", "row", "", false}, {}, &err);
        if (ds == nullptr) return false;
        int32_t st = 0;
        auto rows = read_all(ds, {{1, BIND_TEXT, 8}}, &st);
        const std::string text = zyn::status_text(st);
        if (text != "Data set T.ROW (row.csv), line 2: the row is too long: a row may hold up to " + limit +
                        " bytes (is a quote left open?).")
            std::fprintf(stderr, "%s\n", text.c_str());
        return rows.empty() && text.find("line 2: the row is too long") != std::string::npos;
    }));
}

/* A row that does not fit in the memory the step may have: the step ends with 1016 and
   the ERROR line says what could not be held (it ended in std::bad_alloc: a statement
   error at open, a crash while reading). */
TEST(CsvMemory, RowThatDoesNotFitEndsAsMemoryExhausted)
{
    if (ZYN_SANITIZED) GTEST_SKIP() << "the sanitizer's address space is not limited";
    zyn::test::TestHost h;
    h.write_file("tx.csv", "cust,item\nc1,");
    ASSERT_EQ(::truncate(h.path("tx.csv").c_str(), off_t(1) << 30), 0);
    h.write_file("tx.schema.json", R"({"fields":[{"name":"cust","constraints":{"maxLength":4}},)"
                                   R"({"name":"item","constraints":{"maxLength":8}}]})");
    h.write_file("r.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,50,1,1,a,b\n");
    h.write_file("p.zyn", "proc cartrec data=tx out=o; id cust; target item; rules data=r; run;\n");
    auto o = zyn::test::run_zyn_program("--set THREADS=1 --lib WORK=" + h.dir().string() + " " + h.path("p.zyn"),
                                        "ulimit -v 200000;");
    EXPECT_NE(o.output.find("ERROR: Data set WORK.TX (tx.csv), line 2: there is not enough memory to hold the row "
                            "(out of memory)."),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("NOTE: CARTREC ended with code 1016."), std::string::npos) << o.output;
    EXPECT_FALSE(h.file_exists("o.csv"));
}

}  // namespace
