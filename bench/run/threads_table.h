/*
** The threads table of bench_run: zyn at THREADS=1, 2, 4, 8, 16 against the per-rule
** scorer on as many threads (its customers cut into as many slices), against the I/O
** floor read in as many parts and against the plain inverted index scoring on as many
** threads, with the targets of scoring on every core.
*/
#ifndef BENCH_RUN_THREADS_TABLE_H
#define BENCH_RUN_THREADS_TABLE_H

#include <functional>
#include <string>
#include <vector>

#include "cases.h"

namespace bench {

struct ThreadsEnv {
    std::string bin, work;
    int repeat = 1;
    double per_rule_budget = 15;
    /* The zyn program that scores `data` into `out` for a case. */
    std::function<std::string(const Case &, const std::string &data, const std::string &out)> program;
};

/* Measures the cases at each thread count; returns the lines of the table and targets. */
std::vector<std::string> threads_section(const ThreadsEnv &env, const std::vector<Case> &cases,
                                         const std::vector<int> &threads);

}  // namespace bench

#endif
