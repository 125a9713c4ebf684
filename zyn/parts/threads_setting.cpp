/*
** The THREADS and PARTBYTES settings and the default number of workers.
*/
#include <sched.h>

#include <string>

#include "../core/host_core.h"
#include "parts.h"

namespace zyn {

namespace {

constexpr int32_t k_max_default = 16;

int32_t g_default_threads = 1;

/* A whole number from lo to hi written with digits only (blanks around allowed). */
bool parse_count(const std::string &text, int64_t lo, int64_t hi, int64_t *out)
{
    // Only spaces count as blanks here. Text that is empty or all spaces has no first character to
    // find and is refused on the next line.
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    int64_t v = 0;
    for (size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so v is at most hi before the next multiplication by ten. With
        // the largest hi used here, 2^40, the sum cannot overflow however many digits the text
        // has.
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = v;
    return true;
}

}  // namespace

std::optional<int32_t> threads_from_text(const std::string &text)
{
    int64_t n = 0;
    if (!parse_count(text, 1, MAX_THREADS, &n)) return std::nullopt;
    return int32_t(n);
}

void set_default_threads(int32_t n) { g_default_threads = n < 1 ? 1 : n; }

int32_t usable_cores()
{
    // The affinity mask holds the cores this process may run on, which can be fewer than the
    // machine has. If it cannot be read, the answer is one.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n < 1 ? 1 : (n > k_max_default ? k_max_default : n);
}

int32_t step_threads()
{
    std::optional<std::string> s = setting("THREADS");
    if (!s) return g_default_threads;
    std::optional<int32_t> n = threads_from_text(*s);
    if (!n) {
        /* set past the check of check_setting (set_setting) */
        log_line(Level::warning, "THREADS=" + *s + " is not a number of workers from 1 to " +
                                     std::to_string(MAX_THREADS) + "; the step runs on one.");
        return 1;
    }
    return *n;
}

int64_t part_min_bytes()
{
    /* Small enough that a DATA= of a few MB gives every core a part (12 MB: 46 parts'
       worth for at most 16 workers), large enough that a part outweighs its fork. */
    constexpr int64_t k_default = int64_t(256) << 10;
    std::optional<std::string> s = setting("PARTBYTES");
    int64_t n = 0;
    if (s && parse_count(*s, 1, int64_t(1) << 40, &n)) return n;
    return k_default;
}

}  // namespace zyn
