/*
** Shared fixture of the database engine tests: the data set fixture's writer, the
** variables of an input checked against a table of them, and a whole member read as
** text.
*/
#ifndef TESTS_DATASET_DB_FIXTURE_H
#define TESTS_DATASET_DB_FIXTURE_H

#include <csignal>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

#include "dataset_fixture.h"
#include "support/test_host.h"

namespace dstest {

using DbVal = OutVal;

inline const double k_missing = std::numeric_limits<double>::quiet_NaN();

class DbTest : public DatasetTest {
protected:
    int32_t begin(const zyn::DatasetName &name, const std::vector<OutVar> &vars, const zyn::DatasetOptions &opt = {})
    {
        return begin_output(name, vars, opt);
    }
    int32_t row(const std::vector<DbVal> &vals) { return put_row(vals); }

    /* A child process writes rows of one character variable id of `width` bytes to
       `name` until it has written `rows`, then the test kills it (SIGKILL) in the middle
       of writing. */
    void kill_writer_midway(const zyn::DatasetName &name, int64_t rows, int32_t width = 4)
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            if (begin(name, {{"id", VAR_CHARACTER, width}}) != 0) ::_exit(2);
            const std::string value = "gone" + std::string(size_t(width) - 4, 'x');
            for (int64_t i = 0;; ++i) {
                if (row({value}) != 0) ::_exit(3);
                if (i == rows && ::write(ready[1], "x", 1) != 1) ::_exit(4);
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::kill(pid, SIGKILL);
        int wst = 0;
        ASSERT_EQ(::waitpid(pid, &wst, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(wst));
        ::close(ready[0]);
    }

    /* The name, type and length of every variable of an open input, one per row. */
    struct VarExpect {
        const char *name;
        int type;
        int32_t length;
    };
    void expect_variables(host_ds *ds, const std::vector<VarExpect> &vars)
    {
        for (int32_t v = 1; v <= int32_t(vars.size()); ++v) {
            attr_rec a = info(ds, v);
            EXPECT_EQ(name_of(a), vars[size_t(v - 1)].name);
            EXPECT_EQ(a.type, vars[size_t(v - 1)].type) << vars[size_t(v - 1)].name;
            EXPECT_EQ(a.length, vars[size_t(v - 1)].length) << vars[size_t(v - 1)].name;
        }
    }

    /* Every row of an open input, each value as text of its variable's text width
       (trailing blanks cut). */
    std::vector<std::vector<std::string>> rows_of(host_ds *ds, int32_t *status = nullptr)
    {
        std::vector<Bind> binds;
        int64_t nvars = 0;
        EXPECT_EQ(svc.ds_info(ds, DS_INFO_VAR_COUNT, &nvars), 0);
        for (int32_t v = 1; v <= int32_t(nvars); ++v) binds.push_back({v, BIND_TEXT, info(ds, v).text_width});
        auto rows = read_all(ds, binds, status);
        for (auto &r : rows)
            for (auto &t : r) {
                while (!t.empty() && t.back() == ' ') t.pop_back();
                size_t lead = t.find_first_not_of(' ');
                t = lead == std::string::npos ? "" : t.substr(lead);
            }
        return rows;
    }

    /* The open error of a name; empty when it opens. */
    std::string input_error(const zyn::DatasetName &name, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        host_ds *ds = zyn::open_input(name, opt, &err);
        return ds == nullptr ? err : std::string();
    }

};

using Rows = std::vector<std::vector<std::string>>;

/* The basket program of the database runs, on CSV files in h's WORK: transactions
   c1 {a, b}, c2 {a}, c3 {b, a}, rules a => b and b => a; its OUT= rows as "cust|RULEID". */
inline std::vector<std::string> csv_run_rows(zyn::test::TestHost &h)
{
    h.write_file("trans.csv", "cust,item\nc1,a\nc1,b\nc2,a\nc3,b\nc3,a\n");
    h.write_file("assoc.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,50,1,1,a,b\n2,1,1,1,50,1,1,b,a\n");
    auto csv = h.run("proc cartrec data=trans out=recs no_rhs; id cust; target item; rules data=assoc; run;");
    EXPECT_EQ(csv.steps.at(0).end_code, 0) << csv.log;
    std::vector<std::string> rows;
    std::string text = h.read_file("recs.csv");
    for (size_t p = text.find('\n') + 1; p < text.size(); p = text.find('\n', p) + 1) {
        std::string line = text.substr(p, text.find('\n', p) - p);
        line[line.find(',')] = '|';
        rows.push_back(line);
    }
    EXPECT_FALSE(rows.empty());
    return rows;
}

}  // namespace dstest

#endif
