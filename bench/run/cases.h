/*
** The cases bench_run measures: the standard workloads first, then the generated grid
** (customers x rules x association/sequence x with/without NO_RHS), with the files each
** case reads. Generated files are made once in the work folder and reused.
*/
#ifndef BENCH_RUN_CASES_H
#define BENCH_RUN_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "workload.h"

namespace bench {

struct Case {
    std::string group;          /* "standard", "grid" or "diluted" (the smallest grid   */
                                /* rule file plus rare rules up to rule_count)         */
    std::string name;           /* short label                                        */
    Kind kind = Kind::association;
    std::string data, rules;    /* CSV paths                                          */
    std::string tiny_data;      /* the first customer of data alone (set-up cost)     */
    std::string base_rules;     /* diluted: the rule file its rare rules were added to */
    bool no_rhs = false;
    int window = 0;             /* WINDOW= of the SEQUENCE statement (0: default)     */
    int64_t customers = 0;
    int64_t rule_count = 0;
    int64_t data_bytes = 0;
    std::string id = "cust", item = "item", time;   /* time: sequence data only      */
};

struct Grid {
    std::vector<int64_t> customers;
    std::vector<int64_t> rules;
    uint64_t seed = 1;
    int64_t diluted_customers = 0;   /* the fixed-rows series is run at this count         */
};

Grid quick_grid();
Grid full_grid();

/* The standard workloads found in folder (none when it does not exist). */
std::vector<Case> standard_cases(const std::string &folder, const std::string &work);

/* The grid; generates whatever is not yet in work. */
std::vector<Case> grid_cases(const Grid &g, const std::string &work);

/* A file with the header and the first customer's rows of data. */
std::string first_customer_file(const std::string &data, const std::string &work);

}  // namespace bench

#endif
