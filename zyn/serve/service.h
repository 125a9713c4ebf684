/*
** A running recommendation service without its transport: the rule set in service,
** swapped whole on reload (requests that hold the old one finish on it), and the
** counters. http_server.cpp puts it on the network.
*/
#ifndef ZYN_SERVE_SERVICE_H
#define ZYN_SERVE_SERVICE_H

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "backend.h"
#include "metrics.h"
#include "serve_options.h"

namespace zyn::serve {

/* A rule set in service and its number: 1 for the first load, one more per reload. */
struct Served {
    std::shared_ptr<const RuleSet> rules;
    int64_t generation = 0;
};

class Service {
public:
    Service(ServeOptions options, std::unique_ptr<Backend> backend, std::ostream *log);

    /* The first load: false when the rules failed their checks; *end_code gets the step's. */
    bool start(int *end_code);
    /* Reads the rules again. On success the new set serves every request that starts from
       now on; on failure the old set goes on serving and *why says what failed. */
    bool reload(std::string *why);

    /* The rule set in service; the caller keeps it for the whole request. */
    std::shared_ptr<const Served> current() const;

    const ServeOptions &options() const { return options_; }
    Metrics &metrics() { return metrics_; }

private:
    std::shared_ptr<const RuleSet> load(std::string *why, int *end_code);

    ServeOptions options_;
    std::unique_ptr<Backend> backend_;
    std::ostream *log_;
    std::mutex log_lock_;
    std::mutex reload_lock_;                       /* one load at a time              */
    std::shared_ptr<const Served> current_;        /* read and written atomically     */
    Metrics metrics_;
};

}  // namespace zyn::serve

#endif
