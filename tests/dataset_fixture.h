/*
** Shared fixture of the data set tests: a fresh folder assigned as library T, files
** written into it, the data set entries of the routine table, and small helpers that
** read a whole data set through them or write one.
*/
#ifndef TESTS_DATASET_FIXTURE_H
#define TESTS_DATASET_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "zyn/core/host_core.h"
#include "zyn/dataset/csv_engine.h"
#include "zyn/dataset/dataset.h"

namespace dstest {

inline std::string slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

/* One bound variable of read_all: its number, kind and width. */
struct Bind {
    int32_t var;
    int32_t kind;
    int32_t length;
};

class DatasetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zyn_ds_XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir = templ;
        zyn::assign_library("T", dir.string());
        std::memset(&svc, 0, sizeof svc);
        zyn::fill_dataset_services(svc);
        zyn::clear_csv_cache();
    }
    void TearDown() override
    {
        zyn::end_step_datasets(false);
        std::filesystem::remove_all(dir);
    }

    void file(const std::string &name, const std::string &text) { spit(dir / name, text); }

    host_ds *open(const std::string &member, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        host_ds *ds = zyn::open_input({"T", member, "", false}, opt, &err);
        EXPECT_NE(ds, nullptr) << err;
        return ds;
    }

    std::string open_error(const std::string &member, const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        host_ds *ds = zyn::open_input({"T", member, "", false}, opt, &err);
        EXPECT_EQ(ds, nullptr);
        return err;
    }

    /* Reads every observation; each value as the bytes of its binding (doubles as
       their text "%.17g", NaN as "NaN"). *status gets the final status. */
    std::vector<std::vector<std::string>> read_all(host_ds *ds, const std::vector<Bind> &binds,
                                                   int32_t *status = nullptr)
    {
        std::vector<std::vector<std::string>> rows;
        host_recset *rs = nullptr;
        EXPECT_EQ(svc.rec_create(ds, int32_t(binds.size()), &rs), 0);
        std::vector<std::vector<char>> bufs;
        for (const Bind &b : binds) bufs.emplace_back(size_t(b.length), '\x7f');
        for (size_t i = 0; i < binds.size(); ++i)
            EXPECT_EQ(svc.rec_bind_var(rs, binds[i].var, 0, bufs[i].data(), binds[i].length, binds[i].kind, 0, 0), 0);
        EXPECT_EQ(svc.rec_bind_done(rs), 0);
        EXPECT_EQ(svc.ds_read_begin(ds, 1), 0);
        ds_access blk{};
        blk.ds = ds;
        int32_t st;
        while ((st = ds->read_next(&blk)) == 0) {
            EXPECT_EQ(svc.rec_get(rs, 0), 0);
            std::vector<std::string> row;
            for (size_t i = 0; i < binds.size(); ++i) {
                const Bind &b = binds[i];
                attr_rec a;
                svc.var_info(ds, b.var, &a);
                if (b.kind == BIND_INTERNAL && a.type == VAR_NUMERIC) {
                    double d;
                    std::memcpy(&d, bufs[i].data(), 8);
                    char t[40];
                    std::snprintf(t, sizeof t, "%.17g", d);
                    row.push_back(std::isnan(d) ? "NaN" : t);
                } else {
                    row.emplace_back(bufs[i].data(), bufs[i].size());
                }
            }
            rows.push_back(row);
        }
        st = svc.io_status(&blk, st, IO_OP_READ);
        if (status) *status = st;
        else EXPECT_TRUE(host_is_eod(st)) << zyn::status_text(st);
        svc.rec_free(rs);
        svc.ds_read_end(ds);
        return rows;
    }

    attr_rec info(host_ds *ds, int32_t var)
    {
        attr_rec a;
        EXPECT_EQ(svc.var_info(ds, var, &a), 0);
        return a;
    }

    std::filesystem::path dir;
    host_services svc;
};

inline std::string name_of(const attr_rec &a) { return std::string(a.name, size_t(a.name_len)); }
inline std::string label_of(const attr_rec &a) { return std::string(a.label, size_t(a.label_len)); }
inline std::string format_of(const attr_rec &a) { return std::string(a.format, size_t(a.format_len)); }

}  // namespace dstest

#endif
