/*
** libFuzzer target for CSV members and their schemas, as the data set layer reads them.
** The first byte chooses: bit 0 a schema is given (the text up to the first NUL byte
** after the flags, the CSV after it; otherwise all of it is the CSV and the types are
** inferred), bit 1 every value is read as text (else numbers as doubles), bit 2
** FIRSTOBS=2 OBS=5, bit 3 a second pass over the rows, bit 4 the rows are copied to an
** output member and committed, bit 5 GROUPBY= the first and last variables (bit 6: in
** a memory budget of a few rows, so through temporary files). The member is described,
** counted and read to its end. Besides crashes and sanitizer reports, the findings are
** broken invariants (each aborts):
**   - on a file the tokenizer reads without error, the fast row counter counts its rows,
**     and the file cut at a place the counter finds reads as the same rows in two parts;
**   - a member read to its end delivers the rows ds_info counts;
**   - rows copied to an output member read back as the values that were copied.
*/
#include <cmath>
#include <cstdio>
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
#include "zyn/dataset/csv/csv_engine.h"
#include "zyn/dataset/csv/csv_scan.h"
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

/* A broken invariant: the input is a finding. */
[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "csv_fuzz: invariant broken: %s\n", what);
    std::abort();
}

/* The rows of a CSV file as the tokenizer gives them (fields joined by NUL bytes), read
   whole or between two places; false when it met a malformed row. */
bool tokenized(const std::string &path, size_t buffer, std::vector<std::string> *rows, int64_t from = -1,
               int64_t to = -1, int64_t line = 1)
{
    zyn::CsvScanner sc(buffer);
    std::string err;
    if (!(from < 0 ? sc.open(path, &err) : sc.open_range(path, from, to, line, &err))) return false;
    while (sc.next()) {
        std::string r;
        for (uint32_t k = 0; k < sc.field_count(); ++k) {
            if (k) r.push_back('\0');
            r.append(sc.fields()[k].p, sc.fields()[k].len);
        }
        rows->push_back(std::move(r));
    }
    return sc.error() == zyn::CsvError::none;
}

/* The row counter and the tokenizer agree on a well-formed file, and a cut the counter
   places splits it into two spans that read as the whole. */
void check_counting(const std::string &path, size_t bytes)
{
    const size_t buffer = 1 + bytes % 61;   /* small buffers: every refill path */
    std::vector<std::string> whole;
    if (!tokenized(path, buffer, &whole)) return;
    std::string err;
    const int64_t counted = zyn::count_csv_rows(path, &err);
    const int64_t data_rows = whole.empty() ? 0 : int64_t(whole.size()) - 1;
    if (counted != data_rows) broken("the row counter and the tokenizer count different rows");
    zyn::CsvPlaces places;
    if (whole.empty() || !zyn::csv_places(path, 1, -1, {int64_t(bytes / 2)}, &places, &err)) return;
    if (places.first.rows != 0 || places.end.rows != data_rows) broken("the places of the first and last rows");
    const zyn::CsvPlace &cut = places.at[0];
    /* a cut is made only between the first row and the end, as a step in parts makes it */
    if (cut.offset <= places.first.offset || cut.offset >= places.end.offset) return;
    std::vector<std::string> parts;
    if (!tokenized(path, buffer, &parts, places.first.offset, cut.offset, places.first.line) ||
        int64_t(parts.size()) != cut.rows ||
        !tokenized(path, buffer, &parts, cut.offset, -1, cut.line))
        broken("the rows before a cut are not the rows the counter placed there");
    if (!std::equal(parts.begin(), parts.end(), whole.begin() + 1, whole.end()) || parts.size() != whole.size() - 1)
        broken("a file cut in two reads as other rows than the whole");
}

/* The values of one row as bound: text bytes, or doubles (missing values alike). */
struct BoundRow {
    std::vector<std::string> texts;
    std::vector<double> numbers;
    bool operator==(const BoundRow &o) const
    {
        if (texts != o.texts || numbers.size() != o.numbers.size()) return false;
        for (size_t i = 0; i < numbers.size(); ++i)
            if (!(numbers[i] == o.numbers[i] || (std::isnan(numbers[i]) && std::isnan(o.numbers[i])))) return false;
        return true;
    }
};

struct ReadOutcome {
    std::vector<BoundRow> rows;
    bool whole = false;        /* read to its end of data                          */
    bool copied = true;        /* every row went to the output                     */
    int64_t counted = -1;      /* what ds_info says                                */
};

/* Reads every row of `ds` with one binding per variable; copies them to `out` when set. */
ReadOutcome read_rows(host_ds *ds, bool as_text, host_ds *out)
{
    ReadOutcome got;
    int64_t nvars = 0, nobs = 0;
    g_svc.ds_info(ds, DS_INFO_VAR_COUNT, &nvars);
    g_svc.ds_info(ds, DS_INFO_OBS_COUNT, &nobs);
    got.counted = nobs;
    if (nvars <= 0 || nvars > 4096) return got;
    host_recset *rs = nullptr;
    if (g_svc.rec_create(ds, int32_t(nvars), &rs) != 0) return got;
    const size_t count = static_cast<size_t>(nvars);
    std::vector<std::vector<char>> bufs(count);
    std::vector<attr_rec> attrs(count);
    std::vector<bool> is_text(count);
    for (int32_t v = 1; v <= nvars; ++v) {
        attr_rec &a = attrs[size_t(v - 1)];
        if (g_svc.var_info(ds, v, &a) != 0) return got;
        bool text = as_text || a.type != VAR_NUMERIC;
        is_text[size_t(v - 1)] = text;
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
            if (g_svc.out_add_var(os, &a, 0, bufs[size_t(v - 1)].data(), a.length, 0, 0) != 0) got.copied = false;
        }
        if (g_svc.out_finish(os) != 0) os = nullptr;
    }
    got.copied = got.copied && (out == nullptr || os != nullptr);
    if (g_svc.ds_read_begin(ds, 1) != 0) return got;
    ds_access blk{}, wblk{};
    blk.ds = ds;
    wblk.ds = out;
    int32_t st;
    while ((st = ds->read_next(&blk)) == 0) {
        if (g_svc.rec_get(rs, 0) != 0) {
            got.copied = false;
            break;
        }
        BoundRow r;
        for (size_t k = 0; k < count; ++k) {
            if (is_text[k]) {
                r.texts.emplace_back(bufs[k].data(), bufs[k].size());
            } else {
                double d;
                std::memcpy(&d, bufs[k].data(), 8);
                r.numbers.push_back(d);
            }
        }
        got.rows.push_back(std::move(r));
        if (os != nullptr && !(g_svc.rec_put(os, 0) == 0 && out->write(&wblk) == 0)) got.copied = false;
    }
    got.whole = host_is_eod(st);
    g_svc.rec_free(rs);
    g_svc.ds_read_end(ds);
    return got;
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
    check_counting((g_dir / "m.csv").string(), n);
    host_ds *ds = zyn::open_input({"F", "m", "", false}, opt, &err);
    ReadOutcome first;
    bool committed = false;
    if (ds != nullptr) {
        host_ds *out = (flags & 16) ? zyn::open_output({"F", "copy", "", false}, {}, &err) : nullptr;
        first = read_rows(ds, flags & 2, out);
        /* every row is delivered that ds_info counts, unless OBS=/FIRSTOBS= choose */
        if (first.whole && !(flags & 4) && first.counted >= 0 && first.counted != int64_t(first.rows.size()))
            broken("a member read to its end gives other rows than it counts");
        if (flags & 8) read_rows(ds, !(flags & 2), nullptr);
        committed = out != nullptr;
    }
    committed = zyn::end_step_datasets(true) && committed;
    if (flags & 16) {
        /* what was written reads back as the values copied, bound the same way */
        const bool must_match = committed && first.whole && first.copied;
        host_ds *copy = zyn::open_input({"F", "copy", "", false}, {}, &err);
        if (copy != nullptr) {
            ReadOutcome back = read_rows(copy, flags & 2, nullptr);
            if (must_match && !(back.whole && back.rows == first.rows))
                broken("a member written and read back holds other values");
        } else if (must_match) {
            std::fprintf(stderr, "%s\n", err.c_str());
            broken("a member written cannot be opened again");
        }
        zyn::end_step_datasets(false);
        std::error_code rm;
        fs::remove(g_dir / "copy.csv", rm);
        fs::remove(g_dir / "copy.schema.json", rm);
    }
    return 0;
}
