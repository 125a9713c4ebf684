/*
** trimmed_length: the length of a blank-padded text without its trailing blanks, used
** for every TARGET value read and every rule item loaded. Texts of 8 to 256 bytes, a
** quarter to all of them blanks. Bytes per second count the whole field.
*/
#include "micro_support.h"

#include "zyncartr/text/padded_text.h"

namespace {

void BM_trimmed_length(benchmark::State &state)
{
    const int width = (int)state.range(0);
    const int content = (int)state.range(1) * width / 4;
    /* 64 fields side by side, so that successive calls do not hit one cache line only. */
    std::vector<char> fields((size_t)width * 64, ' ');
    for (int f = 0; f < 64; ++f)
        for (int i = 0; i < content - (f % 3); ++i) fields[(size_t)f * width + i] = (char)('a' + (i + f) % 26);
    int f = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += trimmed_length(fields.data() + (size_t)f * width, width);
        f = (f + 1) & 63;
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * width);
}
BENCHMARK(BM_trimmed_length)->ArgsProduct({{8, 18, 64, 256}, {0, 1, 3}});

}  // namespace

int main(int argc, char **argv) { return micro::run_benchmarks(argc, argv); }
