/*
** Finding variables by name in a wide data set: a member with 40,000 columns
** (ITEM1..ITEM40000, as a RULES data set of many item variables has), every name looked
** up once through ds_find_var in mixed case, as a module probing its layout does.
*/
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "zyn/dataset/dataset.h"

namespace {

namespace fs = std::filesystem;

constexpr int k_columns = 40000;

struct Folder {
    fs::path path;
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path &wide_folder()
{
    static Folder dir{[] {
        char templ[] = "/tmp/zyn_find_var_bench_XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        std::ofstream f(fs::path(templ) / "wide.csv", std::ios::binary);
        for (int i = 1; i <= k_columns; ++i) f << (i > 1 ? "," : "") << "item" << i;
        f << "\n";
        for (int i = 1; i <= k_columns; ++i) f << (i > 1 ? "," : "") << i;
        f << "\n";
        zyn::assign_library("BENCH", templ);
        return fs::path(templ);
    }()};
    return dir.path;
}

void BM_FindEveryVariable(benchmark::State &state)
{
    wide_folder();
    host_services svc{};
    zyn::fill_dataset_services(svc);
    std::string err;
    host_ds *ds = zyn::open_input({"BENCH", "wide", "", false}, {}, &err);
    if (ds == nullptr) {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state) {
        for (int i = 1; i <= k_columns; ++i) {
            std::string name = "ITEM" + std::to_string(i);
            int32_t num = 0;
            if (svc.ds_find_var(ds, name.data(), int32_t(name.size()), &num, 0) != 0 || num != i) std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * k_columns);
    zyn::end_step_datasets(false);
}

}  // namespace

BENCHMARK(BM_FindEveryVariable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
