/*
** libFuzzer target for CSV members and their schemas, as the data set layer reads them.
** The first byte chooses: bit 0 a schema is given (the text up to the first NUL byte
** after the flags, the CSV after it; otherwise all of it is the CSV and the types are
** inferred), bit 1 every value is read as text (else numbers as doubles), bit 2
** FIRSTOBS=2 OBS=5, bit 3 a second pass over the rows, bit 4 the rows are copied to an
** output member and committed, bit 5 GROUPBY= the first and last variables (bit 6: in
** a memory budget of a few rows, so through temporary files). The member is described, counted and read to its end;
** any status is fine, a crash or a sanitizer report is the finding.
*/
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "zyn/core/host_core.h"
#include "zyn/dataset/csv_engine.h"
#include "zyn/dataset/dataset.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
host_services g_svc{};

constexpr int32_t MAX_TEXT = 64;   /* widths beyond are cut: the layer pads or cuts alike */

void spit(const fs::path &p, const char *data, size_t n)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data, std::streamsize(n));
}

/* Reads every row of `ds` with one binding per variable; copies them to `out` when set. */
void read_rows(host_ds *ds, bool as_text, host_ds *out)
{
    int64_t nvars = 0, nobs = 0;
    g_svc.ds_info(ds, DS_INFO_VAR_COUNT, &nvars);
    g_svc.ds_info(ds, DS_INFO_OBS_COUNT, &nobs);
    if (nvars <= 0 || nvars > 4096) return;
    host_recset *rs = nullptr;
    if (g_svc.rec_create(ds, int32_t(nvars), &rs) != 0) return;
    const size_t count = static_cast<size_t>(nvars);
    std::vector<std::vector<char>> bufs(count);
    std::vector<attr_rec> attrs(count);
    for (int32_t v = 1; v <= nvars; ++v) {
        attr_rec &a = attrs[size_t(v - 1)];
        if (g_svc.var_info(ds, v, &a) != 0) return;
        bool text = as_text || a.type != VAR_NUMERIC;
        int32_t len = text ? std::min<int32_t>(std::max<int32_t>(a.type == VAR_NUMERIC ? a.text_width : a.length, 1), MAX_TEXT) : 8;
        bufs[size_t(v - 1)].assign(size_t(len), ' ');
        g_svc.rec_bind_var(rs, v, 0, bufs[size_t(v - 1)].data(), len, text ? BIND_TEXT : BIND_INTERNAL, 0, 0);
    }
    g_svc.rec_bind_done(rs);
    host_outset *os = nullptr;
    if (out != nullptr && g_svc.out_create(out, int32_t(nvars), 0, &os) == 0) {
        for (int32_t v = 1; v <= nvars; ++v) {
            attr_rec a = attrs[size_t(v - 1)];
            if (as_text) a.type = VAR_CHARACTER;
            a.length = a.type == VAR_NUMERIC ? 8 : int32_t(bufs[size_t(v - 1)].size());
            g_svc.out_add_var(os, &a, 0, bufs[size_t(v - 1)].data(), a.length, 0, 0);
        }
        if (g_svc.out_finish(os) != 0) os = nullptr;
    }
    if (g_svc.ds_read_begin(ds, 1) != 0) return;
    ds_access blk{}, wblk{};
    blk.ds = ds;
    wblk.ds = out;
    while (ds->read_next(&blk) == 0) {
        if (g_svc.rec_get(rs, 0) != 0) break;
        if (os != nullptr && g_svc.rec_put(os, 0) == 0) out->write(&wblk);
    }
    g_svc.rec_free(rs);
    g_svc.ds_read_end(ds);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_dir = fs::temp_directory_path() / ("zyn-csv-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(g_dir, ec); });  /* no folder left per run */
    zyn::assign_library("F", g_dir.string());
    zyn::fill_dataset_services(g_svc);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    std::error_code ec;
    fs::remove(g_dir / "m.schema.json", ec);
    if (flags & 1) {
        const char *nul = static_cast<const char *>(std::memchr(text, '\0', n));
        size_t schema_len = nul ? size_t(nul - text) : n;
        spit(g_dir / "m.schema.json", text, schema_len);
        text += nul ? schema_len + 1 : n;
        n -= nul ? schema_len + 1 : n;
    }
    spit(g_dir / "m.csv", text, n);
    zyn::clear_csv_cache();

    zyn::DatasetOptions opt;
    if (flags & 4) {
        opt.firstobs = 2;
        opt.obs = 5;
    }
    std::string err;
    if (flags & 32) {
        /* the header's first and last names, as written */
        std::string_view csv(text, n);
        std::string_view header = csv.substr(0, csv.find_first_of("\r\n"));
        opt.groupby.emplace_back(header.substr(0, header.find(',')));
        opt.groupby.emplace_back(header.substr(header.rfind(',') + 1));
        zyn::set_setting("GROUPBYMEM", (flags & 64) ? "40" : "268435456");
    }
    host_ds *ds = zyn::open_input({"F", "m", "", false}, opt, &err);
    if (ds != nullptr) {
        host_ds *out = (flags & 16) ? zyn::open_output({"F", "copy", "", false}, {}, &err) : nullptr;
        read_rows(ds, flags & 2, out);
        if (flags & 8) read_rows(ds, !(flags & 2), nullptr);
    }
    zyn::end_step_datasets(true);
    if (flags & 16) {
        /* what was written reads back */
        host_ds *copy = zyn::open_input({"F", "copy", "", false}, {}, &err);
        if (copy != nullptr) read_rows(copy, false, nullptr);
        zyn::end_step_datasets(false);
    }
    return 0;
}
