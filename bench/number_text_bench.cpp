/*
** text_to_number: the numbers of numeric rule items read back from their texts under
** TOP= with a numeric TARGET, once per item of the dictionary. Side by side with the C
** library's strtod on the same texts: 1024 random doubles (seeded) in their shortest
** text, in 17 significant digits, and as money amounts of two decimals.
*/
#include "micro_support.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include "zyncartr/text/number_text.h"

namespace {

enum { SHORTEST, DIGITS_17, TWO_DECIMALS };

std::vector<std::string> texts(int form)
{
    std::mt19937_64 rng(1);
    std::vector<std::string> out;
    char buf[64];
    while (out.size() < 1024) {
        uint64_t b = rng();
        double x;
        std::memcpy(&x, &b, sizeof x);
        if (!std::isfinite(x)) continue;
        if (form == SHORTEST) out.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        if (form == DIGITS_17) out.emplace_back(buf, size_t(std::snprintf(buf, sizeof buf, "%.17g", x)));
        if (form == TWO_DECIMALS)
            out.emplace_back(buf, size_t(std::snprintf(buf, sizeof buf, "%.2f", double(rng() % 1000000) / 100)));
    }
    return out;
}

void BM_text_to_number(benchmark::State &state)
{
    std::vector<std::string> t = texts((int)state.range(0));
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        double v = 0;
        text_to_number(t[i].data(), (int32_t)t[i].size(), &v);
        sum += v;
        i = (i + 1) & 1023;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_text_to_number)->Arg(SHORTEST)->Arg(DIGITS_17)->Arg(TWO_DECIMALS);

void BM_strtod(benchmark::State &state)
{
    std::vector<std::string> t = texts((int)state.range(0));
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += std::strtod(t[i].c_str(), nullptr);
        i = (i + 1) & 1023;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_strtod)->Arg(SHORTEST)->Arg(DIGITS_17)->Arg(TWO_DECIMALS);

}  // namespace

int main(int argc, char **argv) { return micro::run_benchmarks(argc, argv); }
