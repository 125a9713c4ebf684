/*
** The benchmark workload generator: seeded synthetic transactions in the manner of the
** classic frequent-pattern generators (planted itemset patterns with correlation and
** corruption, Zipf-like item popularity, customer sequences of timed transactions), and
** rules cut out of the generated customers so that every rule matches real customers.
*/
#ifndef BENCH_GEN_WORKLOAD_H
#define BENCH_GEN_WORKLOAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Kind { association, sequence };

/* What the transactions look like. Item names are "i<number>", numbers from 0. */
struct DataParams {
    Kind kind = Kind::association;
    uint64_t seed = 1;
    int64_t customers = 10000;
    double basket_len = 10;        /* association: items per basket;                      */
                                   /* sequence: items per transaction                     */
    double transactions = 10;      /* sequence: transactions per customer                 */
    int items = 1000;              /* distinct items                                      */
    int patterns = 1000;           /* planted itemset patterns                            */
    double pattern_len = 4;        /* their average size                                  */
    int seq_patterns = 500;        /* planted sequence patterns (sequence data)           */
    double seq_pattern_len = 4;    /* their average number of elements                    */
    double zipf = 1.0;             /* item popularity ~ 1 / rank^zipf (0: uniform)        */
    double correlation = 0.5;      /* share of a pattern taken from the previous one      */
    double corruption = 0.5;       /* average share of a pattern dropped when used        */
    double mean_gap = 3;           /* sequence: average time between transactions         */
    int64_t sample_size = 20000;   /* customers kept (uniform reservoir) to cut rules from*/
    int hot_items = 0;             /* skewed mode: this many items, each put into a basket */
    double hot_low = 0.3;          /* (sequence: a transaction of the customer) with its  */
    double hot_high = 0.6;         /* own chance, drawn uniformly from hot_low .. hot_high */
};

/* How rules are cut from the kept customers. */
struct RuleParams {
    uint64_t seed = 1;
    int64_t count = 1000;
    double mean_len = 3.5;         /* association: items per rule (left and right side);  */
                                   /* sequence: elements per rule                         */
    int min_len = 2;               /* shortest rule (at least 2)                          */
    int max_len = 8;
    double pattern_share = 0.2;    /* share of rules cut from one planted pattern's items */
    int window = 0;                /* sequence: consecutive elements at most this apart   */
                                   /* in time (0: no limit)                               */
    bool confidence_order = false; /* association: rules written by falling confidence on */
                                   /* the kept customers (CONF holds it), as miners do    */
};

/* One kept customer, with where each item came from (planted pattern instance or -1). */
struct Transaction {
    int64_t time = 0;
    std::vector<int> items;
    std::vector<int> origin;
};
struct Customer {
    std::vector<Transaction> tx;   /* association: exactly one transaction               */
};

struct Sample {
    Kind kind = Kind::association;
    int items = 0;
    std::vector<double> popularity;    /* weight of each item                          */
    std::vector<Customer> customers;
};

struct DataSummary {
    int64_t customers = 0;
    int64_t rows = 0;
    int64_t bytes = 0;
};

/* Writes the transactions to csv_path (with a .schema.json beside it) and returns the
   kept customers to cut rules from. Throws std::runtime_error on I/O failure. */
Sample generate_data(const DataParams &p, const std::string &csv_path, DataSummary *summary);

/* Writes count rules cut from the sample: layout 1 (RULEID, LHS, RHS, COUNT, CONF, LIFT,
   SUPPORT, EXP_CONF, ITEM1..) for association data, layout 4 (RULEID, NITEMS, COUNT,
   CONF, SUPPORT, ISET1..) for sequence data. */
void generate_rules(const Sample &s, const RuleParams &p, const std::string &csv_path);

/* Writes the rules of src followed by rare rules up to total: items drawn by popularity
   alone, not cut from a customer, so that they seldom match anybody. The rules of src keep
   their RULEIDs; the others get the following ones. Lengths as p asks. */
void dilute_rules(const Sample &s, const RuleParams &p, const std::string &src, int64_t total,
                  const std::string &csv_path);

/* The .schema.json path beside a CSV path. */
std::string schema_path(const std::string &csv_path);

}  // namespace bench

#endif
