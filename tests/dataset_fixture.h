/*
** Shared fixture of the data set tests: a fresh folder assigned as library T, files
** written into it, the data set entries of the routine table, and small helpers that
** read a whole data set through them or write one.
*/
#ifndef TESTS_DATASET_FIXTURE_H
#define TESTS_DATASET_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "zyn/core/host_core.h"
#include "zyn/dataset/csv/csv_engine.h"
#include "zyn/dataset/dataset.h"

namespace dstest {

// A file that is missing or can't be opened gives an empty string, the same result as an empty
// file.
inline std::string slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The stream is flushed and closed on return, so a reader opened
// next sees the whole text.
inline void spit(const std::filesystem::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

/* One bound variable of read_all: its number, kind and width. */
struct Bind {
    int32_t var;
    int32_t kind;
    // Bytes in the buffer read_all sets aside for the value. A numeric variable bound with
    // BIND_INTERNAL needs at least 8, since a whole double is copied out.
    int32_t length;
};

/* A variable of a written layout. */
struct OutVar {
    std::string name;
    int type;
    // Counts for character variables only; begin_output gives numeric ones 8 bytes whatever stands
    // here.
    int32_t length;
    std::string label = "", format = "";
};

/* A value of a written row: text for a character variable, a number otherwise. */
struct OutVal {
    // The type in the layout decides which member put_row uses, not the constructor: text given
    // for a numeric variable writes 0, and a number given for a character variable writes blanks.
    std::string text;
    double number = 0;
    OutVal(const char *t) : text(t) {}
    OutVal(std::string t) : text(std::move(t)) {}
    OutVal(double d) : number(d) {}
};

class DatasetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the folder's real name over the X's.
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
        // The helpers leave the data sets they open to this call, which comes before their folder
        // is deleted.
        zyn::end_step_datasets(false);
        std::filesystem::remove_all(dir);
    }

    void file(const std::string &name, const std::string &text) { spit(dir / name, text); }

    host_ds *open(const std::string &member, const zyn::DatasetOptions &opt = {})
    {
        // EXPECT rather than ASSERT, as a function that returns a value can't use ASSERT; after a
        // failed open the caller gets null.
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
        // The filler is neither blank nor zero, so bytes that the first rec_get leaves unwritten
        // show up in the row.
        for (const Bind &b : binds) bufs.emplace_back(size_t(b.length), '\x7f');
        for (size_t i = 0; i < binds.size(); ++i)
            EXPECT_EQ(svc.rec_bind_var(rs, binds[i].var, 0, bufs[i].data(), binds[i].length, binds[i].kind, 0, 0), 0);
        EXPECT_EQ(svc.rec_bind_done(rs), 0);
        EXPECT_EQ(svc.ds_read_begin(ds, 1), 0);
        ds_access blk{};
        blk.ds = ds;
        int32_t st;
        // Any nonzero status ends the loop, end of data and errors alike; io_status below turns it
        // into the one that is judged.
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
                    // 17 significant digits tell any two doubles apart, so 0.1 comes back as
                    // "0.10000000000000001". NaN is spelled out below because printf may give it a
                    // sign.
                    std::snprintf(t, sizeof t, "%.17g", d);
                    row.push_back(std::isnan(d) ? "NaN" : t);
                } else {
                    // The full width is kept, padding included: a blank value bound with length 1
                    // is " ", not "".
                    row.emplace_back(bufs[i].data(), bufs[i].size());
                }
            }
            rows.push_back(row);
        }
        st = svc.io_status(&blk, st, IO_OP_READ);
        // A caller that passes status judges the ending itself; otherwise anything but end of data
        // fails the test.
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

    /* Opens an output and declares its layout; out_finish's status. The buffers and the
       access block stay in the fixture for put_row. */
    int32_t begin_output(const zyn::DatasetName &name, const std::vector<OutVar> &vars,
                         const zyn::DatasetOptions &opt = {})
    {
        std::string err;
        out = zyn::open_output(name, opt, &err);
        EXPECT_NE(out, nullptr) << err;
        if (out == nullptr) return -1;
        layout = vars;
        EXPECT_EQ(svc.out_create(out, int32_t(vars.size()), 0, &os), 0);
        // Sized once, before any address is handed out: out_add_var gets each buffer's address,
        // and a short string may keep its bytes inside the object, so growing the vector later
        // could move them.
        bufs.assign(vars.size(), {});
        for (size_t i = 0; i < vars.size(); ++i) {
            const OutVar &v = vars[i];
            bufs[i].assign(size_t(v.type == VAR_NUMERIC ? 8 : v.length), ' ');
            attr_rec a;
            std::memset(&a, 0, sizeof a);
            EXPECT_EQ(svc.var_attr_init(&a), 0);
            a.type = uint8_t(v.type);
            a.length = v.type == VAR_NUMERIC ? 8 : v.length;
            // Name, label and format are passed as pointers into the caller's vars, which outlives
            // the out_finish call below.
            a.name = v.name.data();
            a.name_len = int16_t(v.name.size());
            a.label = v.label.data();
            a.label_len = int16_t(v.label.size());
            a.format = v.format.data();
            a.format_len = int16_t(v.format.size());
            EXPECT_EQ(svc.out_add_var(os, &a, 0, bufs[i].data(), a.length, 0, 0), 0) << v.name;
        }
        blk = ds_access{};
        blk.ds = out;
        return svc.out_finish(os);
    }

    /* Writes one row of the layout begin_output declared; the write's status. */
    int32_t put_row(const std::vector<OutVal> &vals)
    {
        // Takes at most as many values as the layout has variables. With fewer, the remaining
        // buffers still hold the previous row's values.
        for (size_t i = 0; i < vals.size(); ++i) {
            if (layout[i].type == VAR_NUMERIC) {
                std::memcpy(bufs[i].data(), &vals[i].number, 8);
            } else {
                // Refilled in place to keep the bound address. With length 4, "ab" becomes "ab"
                // and two blanks, and "abcdef" is cut to "abcd".
                std::fill(bufs[i].begin(), bufs[i].end(), ' ');
                std::memcpy(bufs[i].data(), vals[i].text.data(), std::min(vals[i].text.size(), bufs[i].size()));
            }
        }
        EXPECT_EQ(svc.rec_put(os, 0), 0);
        return out->write(&blk);
    }

    std::filesystem::path dir;
    host_services svc;
    host_ds *out = nullptr;
    host_outset *os = nullptr;
    // Serves the output only; read_all uses a local block of its own, so reading leaves this one
    // alone.
    ds_access blk{};
    std::vector<OutVar> layout;
    std::vector<std::string> bufs;
};

// These three copy by the stored length, so the text needs no terminating zero.
inline std::string name_of(const attr_rec &a) { return std::string(a.name, size_t(a.name_len)); }
inline std::string label_of(const attr_rec &a) { return std::string(a.label, size_t(a.label_len)); }
inline std::string format_of(const attr_rec &a) { return std::string(a.format, size_t(a.format_len)); }

}  // namespace dstest

#endif
