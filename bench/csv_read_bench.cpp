/*
** Throughput of the CSV engine as a module sees it: a generated `cust,item` member
** (about 100 MB, ZYN_BENCH_CSV_MB to change) read through ds_read_next and rec_get with
** the bindings a transaction reader makes (customer as an internal value, item as text
** of its width), the same with every value as text, the row count of ds_info, and the
** inference pass of a member without a schema. Bytes per second is the figure.
*/
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "zyn/dataset/csv/csv_engine.h"
#include "zyn/dataset/dataset.h"

namespace {

namespace fs = std::filesystem;

// The benchmarks share one pair of members, made on the first call of generated() and opened by
// name through the library BENCH. Each iteration is a small step of its own: a member is opened,
// used, and let go by end_step_datasets. The size counted while writing gives the throughput, and
// the row count checks that the reading and counting cases saw the whole member. The folder goes
// when the static object is destroyed at exit.
struct Generated {
    fs::path dir;
    int64_t bytes = 0;
    int64_t rows = 0;
    ~Generated()
    {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

/* Customers with about ten items each, items i0..i999, like the classic basket data. */
const Generated &generated()
{
    static Generated out;
    // The initializer of a static runs once, so every benchmark, and each repeated call the
    // library makes of it, gets the same files. The callers come here before their timed loop,
    // which keeps the writing out of the figures.
    static bool made = [] {
        char templ[] = "/tmp/zyn_csv_bench_XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        out.dir = templ;
        int64_t target = 100;
        if (const char *mb = std::getenv("ZYN_BENCH_CSV_MB")) target = std::atoll(mb);
        // Megabytes to bytes: 100 becomes 104,857,600. Text that atoll cannot read gives 0, and
        // the file is then the header alone.
        target <<= 20;
        std::mt19937 rng(1);
        std::string text = "cust,item\n";
        std::string buf;
        std::ofstream f(out.dir / "tx.csv", std::ios::binary);
        int64_t cust = 1;
        // Bytes written plus those still in text are the size so far, so the file ends with the
        // first whole customer that reaches the target.
        while (out.bytes + int64_t(text.size()) < target) {
            // 5 to 15 rows, 10 on average; one customer may draw the same item twice.
            int items = 5 + int(rng() % 11);
            for (int k = 0; k < items; ++k) {
                text += std::to_string(cust);
                text += ",i";
                text += std::to_string(rng() % 1000);
                text += '\n';
                ++out.rows;
            }
            ++cust;
            if (text.size() > (1u << 20)) {
                f << text;
                out.bytes += int64_t(text.size());
                text.clear();
            }
        }
        f << text;
        out.bytes += int64_t(text.size());
        // Closed before the copy below, which could otherwise miss bytes still in the stream's
        // buffer.
        f.close();
        std::ofstream s(out.dir / "tx.schema.json", std::ios::binary);
        s << R"({"fields":[{"name":"cust","type":"integer"},{"name":"item","type":"string","constraints":{"maxLength":8}}]})";
        // The same bytes with no schema beside them, so g.bytes holds for both members.
        fs::copy_file(out.dir / "tx.csv", out.dir / "raw.csv");
        zyn::assign_library("BENCH", out.dir.string());
        return true;
    }();
    (void)made;
    return out;
}

host_services services()
{
    host_services svc{};
    zyn::fill_dataset_services(svc);
    return svc;
}

/* One full pass; the binding of variable 1 is internal or text. */
void read_pass(benchmark::State &state, bool cust_as_text)
{
    const Generated &g = generated();
    host_services svc = services();
    int64_t rows = 0;
    for (auto _ : state) {
        std::string err;
        host_ds *ds = zyn::open_input({"BENCH", "tx", "", false}, {}, &err);
        if (ds == nullptr) {
            state.SkipWithError(err.c_str());
            return;
        }
        host_recset *rs;
        svc.rec_create(ds, 2, &rs);
        double cust;
        char cust_text[12];
        // The text is bound at offset 2 with the schema's width of 8; the longest item, i999,
        // takes 4 of it.
        char item[2 + 8];
        if (cust_as_text)
            svc.rec_bind_var(rs, 1, 0, cust_text, 12, BIND_TEXT, 0, 0);
        else
            svc.rec_bind_var(rs, 1, 0, &cust, 8, BIND_INTERNAL, 0, 0);
        svc.rec_bind_var(rs, 2, 0, item + 2, 8, BIND_TEXT, 0, 0);
        svc.rec_bind_done(rs);
        svc.ds_read_begin(ds, 1);
        ds_access blk{};
        blk.ds = ds;
        // Reset for each pass, so the check after the loop compares one pass with the rows
        // generated, not the sum of them.
        rows = 0;
        int32_t st;
        // End of data also arrives as a non-zero status, so the loop stops on it and on errors
        // alike; host_is_eod tells them apart afterwards.
        while ((st = ds->read_next(&blk)) == 0) {
            svc.rec_get(rs, 0);
            benchmark::DoNotOptimize(item);
            ++rows;
        }
        if (!host_is_eod(st)) state.SkipWithError("read failed");
        svc.rec_free(rs);
        svc.ds_close(ds, 0);
        zyn::end_step_datasets(false);
    }
    if (rows != g.rows) state.SkipWithError("wrong row count");
    state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
    state.counters["rows"] = double(rows);
}

void BM_ReadInternalAndText(benchmark::State &state) { read_pass(state, false); }
void BM_ReadAllAsText(benchmark::State &state) { read_pass(state, true); }

void BM_CountRows(benchmark::State &state)
{
    const Generated &g = generated();
    host_services svc = services();
    for (auto _ : state) {
        // Inside the loop, so that an iteration cannot profit from what an earlier one left in the
        // cache; its cost is part of the time.
        zyn::clear_csv_cache();
        std::string err;
        host_ds *ds = zyn::open_input({"BENCH", "tx", "", false}, {}, &err);
        int64_t n = 0;
        svc.ds_info(ds, DS_INFO_OBS_COUNT, &n);
        if (n != g.rows) state.SkipWithError("wrong row count");
        zyn::end_step_datasets(false);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}

void BM_InferOnOpen(benchmark::State &state)
{
    const Generated &g = generated();
    for (auto _ : state) {
        zyn::clear_csv_cache();
        std::string err;
        // No row is fetched here: the time is that of the open itself, set against the size of the
        // whole file.
        if (zyn::open_input({"BENCH", "raw", "", false}, {}, &err) == nullptr) state.SkipWithError(err.c_str());
        zyn::end_step_datasets(false);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * g.bytes);
}

BENCHMARK(BM_ReadInternalAndText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadAllAsText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CountRows)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InferOnOpen)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
