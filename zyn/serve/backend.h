/*
** What the recommendation service asks of whatever scores its baskets: the records of
** a request (customers with their items and times), of the answers (rule numbers per
** customer, ranked items per customer), and the Backend interface that loads a rule
** set and answers from it. The service and its HTTP layer see the backends through it.
*/
#ifndef ZYN_SERVE_BACKEND_H
#define ZYN_SERVE_BACKEND_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serve_options.h"

namespace zyn::serve {

/* One customer of a request, in request order. */
struct Customer {
    std::string id_json;              /* the id as the request wrote it (JSON text)          */
    std::vector<std::string> items;   /* item texts, in request order                       */
    std::vector<double> times;        /* one per item for sequence rules, else empty        */
};

/* One recommended item. A measure the rules do not have is NaN (null in JSON). */
struct Recommendation {
    std::string item;
    double rule_id = 0;
    double conf = 0, lift = 0, support = 0;
};

/* The rule numbers OUT= holds for each customer, in OUT= order. */
using ScoreAnswer = std::vector<std::vector<double>>;
/* The ranked items for each customer, best first. */
using RecommendAnswer = std::vector<std::vector<Recommendation>>;

/* What a rule set is and where it came from, for /health and /metrics. */
struct RuleSetInfo {
    int64_t rules = 0;                /* rules loaded                                       */
    double source_mtime = 0;          /* modification time of the rules' file, 0 unknown    */
    int layout = 0;                   /* the RULES layout (1 to 4)                          */
    bool sequence = false;            /* sequence rules: customers need times               */
};

/* A load that failed: the step's end code and the lines it logged. */
struct LoadFailure {
    int end_code = 0;
    std::string log;
};

/* A rule set loaded once and answering many requests. Implementations are safe to call
   from many threads; a loaded set never changes (a reload makes another one). */
class RuleSet {
public:
    virtual ~RuleSet() = default;
    virtual const RuleSetInfo &info() const = 0;
    /* OUT= of the step for these customers, under the server's options. Throws
       std::runtime_error when the step fails (its log in the message). */
    virtual ScoreAnswer score(const std::vector<Customer> &customers) const = 0;
    /* The ranked recommendations, at most `top` per customer (0: all). */
    virtual RecommendAnswer recommend(const std::vector<Customer> &customers, int top) const = 0;
};

/* Makes rule sets from the server's options: the first at start, another per reload. */
class Backend {
public:
    virtual ~Backend() = default;
    /* Reads and checks the rules. On failure returns null and fills *failure; the log
       of the check (its messages) goes to *log either way. */
    virtual std::shared_ptr<const RuleSet> load(const ServeOptions &options, std::string *log,
                                                LoadFailure *failure) = 0;
};

/* The backend that runs the procedure step in this process for every request. */
std::unique_ptr<Backend> make_step_backend(const std::string &module_path);
/* The backend on the host's loaded rule sets, which score each basket without a step. */
std::unique_ptr<Backend> make_loaded_backend(const std::string &module_path);

}  // namespace zyn::serve

#endif
