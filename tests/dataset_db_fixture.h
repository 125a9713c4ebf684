/*
** Shared fixture of the database engine tests: the data set fixture with a library DB
** assigned to a database, a writer that declares a layout and writes rows through the
** routine table, and reading a whole member as text.
*/
#ifndef TESTS_DATASET_DB_FIXTURE_H
#define TESTS_DATASET_DB_FIXTURE_H

#include <limits>

#include "dataset_fixture.h"

namespace dstest {

/* A variable of a written layout. */
struct DbVar {
    std::string name;
    int type;
    int32_t length;
};

/* A value of a row: text for a character variable, a number otherwise. */
struct DbVal {
    std::string text;
    double number = 0;
    DbVal(const char *t) : text(t) {}
    DbVal(std::string t) : text(std::move(t)) {}
    DbVal(double d) : number(d) {}
};

inline const double k_missing = std::numeric_limits<double>::quiet_NaN();

class DbTest : public DatasetTest {
protected:
    /* Opens OUT= and declares the layout; out_finish's status. */
    int32_t begin(const zyn::DatasetName &name, const std::vector<DbVar> &vars, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        out = zyn::open_output(name, opt, &err);
        EXPECT_NE(out, nullptr) << err;
        if (out == nullptr) return -1;
        layout = vars;
        EXPECT_EQ(svc.out_create(out, int32_t(vars.size()), 0, &os), 0);
        bufs.assign(vars.size(), {});
        for (size_t i = 0; i < vars.size(); ++i) {
            const DbVar &v = vars[i];
            bufs[i].assign(size_t(v.type == VAR_NUMERIC ? 8 : v.length), ' ');
            attr_rec a;
            std::memset(&a, 0, sizeof a);
            EXPECT_EQ(svc.var_attr_init(&a), 0);
            a.type = uint8_t(v.type);
            a.length = v.type == VAR_NUMERIC ? 8 : v.length;
            a.name = v.name.data();
            a.name_len = int16_t(v.name.size());
            EXPECT_EQ(svc.out_add_var(os, &a, 0, bufs[i].data(), a.length, 0, 0), 0) << v.name;
        }
        blk = ds_access{};
        blk.ds = out;
        return svc.out_finish(os);
    }

    int32_t row(const std::vector<DbVal> &vals)
    {
        for (size_t i = 0; i < vals.size(); ++i) {
            if (layout[i].type == VAR_NUMERIC) {
                std::memcpy(bufs[i].data(), &vals[i].number, 8);
            } else {
                std::fill(bufs[i].begin(), bufs[i].end(), ' ');
                std::memcpy(bufs[i].data(), vals[i].text.data(), std::min(vals[i].text.size(), bufs[i].size()));
            }
        }
        EXPECT_EQ(svc.rec_put(os, 0), 0);
        return out->write(&blk);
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

    host_ds *out = nullptr;
    host_outset *os = nullptr;
    ds_access blk{};
    std::vector<DbVar> layout;
    std::vector<std::string> bufs;
};

using Rows = std::vector<std::vector<std::string>>;

}  // namespace dstest

#endif
