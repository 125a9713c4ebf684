/*
** The options of `zyn serve`: the data sets and step options that decide how baskets
** are scored, where the service listens, and the limits it puts on each request.
** serve_command.cpp fills them from the command line.
*/
#ifndef ZYN_SERVE_SERVE_OPTIONS_H
#define ZYN_SERVE_SERVE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace zyn::serve {

/* The measure that ranks recommendations. ORDER: k_by_names in serve_options.cpp. */
enum class RankBy { conf, lift, support };

struct ServeOptions {
    /* scoring */
    DatasetName rules;                      /* the RULES data set                              */
    std::string rules_text;                 /* as the command line named it                    */
    std::vector<std::string> libs;          /* --lib NAME=PATH, as given                       */
    std::vector<DatasetName> hierarchy;     /* one data set per level                          */
    DatasetName dimension;                  /* with dimension_child/_parent; member empty: none */
    bool has_dimension = false;
    std::string dimension_child, dimension_parent;
    bool norm = false;
    bool no_rhs = false;                    /* /score writes NO_RHS rows                       */
    std::string same, window;               /* SEQUENCE SAME= and WINDOW=, as written          */
    int top = 0;                            /* default items per customer (0: all)             */
    RankBy by = RankBy::conf;

    /* listening */
    std::string host = "127.0.0.1";
    int port = 8080;
    int threads = 8;                         /* requests scored at once (loaded backend)       */
    int connections = 256;                   /* connections served at once, a thread each      */

    /* limits of one request */
    int64_t max_customers = 10000;
    int64_t max_items = 100000;              /* items of all customers of a request            */
    int64_t max_body_bytes = 8 << 20;
    int read_timeout_s = 5;                  /* a client that sends nothing this long is closed */
    int write_timeout_s = 5;
    int idle_timeout_s = 5;                  /* keep-alive connections idle this long close     */
};

/* Parses BY's value (CONF, LIFT or SUPPORT in any case); false when it is none of them. */
bool parse_rank_by(const std::string &text, RankBy *by);
const char *rank_by_name(RankBy by);

}  // namespace zyn::serve

#endif
