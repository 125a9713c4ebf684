/*
** The service's counters (see metrics.h) written as Prometheus text, version 0.0.4.
*/
#include "metrics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zyn::serve {

namespace {

/* ORDER: Endpoint */
const char *const k_endpoint_names[] = {"recommend", "score", "health", "metrics", "reload", "other"};

// Appends one formatted line to out and ends it with a newline. The separate declaration carries
// the attribute, which lets the compiler check each call's arguments against its format: the
// format is parameter 2, its values start at parameter 3.
void line(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void line(std::string &out, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so a result of 300 must be cut
    // to the 255 characters buf really holds. A negative result adds no text, but the newline
    // still follows.
    if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
    out += '\n';
}

}  // namespace

// Books one answered request under its endpoint. The counters are independent atomics with relaxed
// order, so handlers need no lock, but a concurrent text() may see the request in one counter and
// not yet in another.
void Metrics::count_request(Endpoint e, int status, double seconds)
{
    PerEndpoint &p = per_[size_t(e)];
    p.requests.fetch_add(1, std::memory_order_relaxed);
    // A 404 counts as a client error and a 503 as a server error; a status below 400 adds to
    // neither.
    if (status >= 400 && status < 500) p.client_errors.fetch_add(1, std::memory_order_relaxed);
    if (status >= 500) p.server_errors.fetch_add(1, std::memory_order_relaxed);
    // Finds the first bound not below the time, so a bound belongs to its own bucket, as the "le"
    // label demands. 0.0003 s passes 0.0001 and 0.00025 and lands in bucket 2 (0.0005); 3 s passes
    // all twelve bounds and lands in the extra last bucket.
    size_t b = 0;
    while (b < k_latency_bounds.size() && seconds > k_latency_bounds[b]) ++b;
    p.buckets[b].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole microseconds so that an integer fetch_add is enough; fractions of a
    // microsecond are dropped. The time must not be negative, since it is converted to an unsigned
    // number.
    p.micros.fetch_add(uint64_t(seconds * 1e6), std::memory_order_relaxed);
}

std::string Metrics::text(const RuleSetInfo &rules, int64_t generation) const
{
    std::string out;
    line(out, "# HELP zyn_requests_total Requests answered, by endpoint.");
    line(out, "# TYPE zyn_requests_total counter");
    // The enum value indexes both per_ and k_endpoint_names, so a new endpoint needs its name at
    // the same position.
    for (size_t e = 0; e < k_endpoints; ++e)
        line(out, "zyn_requests_total{endpoint=\"%s\"} %llu", k_endpoint_names[e],
             (unsigned long long)per_[e].requests.load());
    line(out, "# HELP zyn_request_errors_total Requests answered with an error status, by endpoint and class.");
    line(out, "# TYPE zyn_request_errors_total counter");
    for (size_t e = 0; e < k_endpoints; ++e) {
        line(out, "zyn_request_errors_total{endpoint=\"%s\",class=\"4xx\"} %llu", k_endpoint_names[e],
             (unsigned long long)per_[e].client_errors.load());
        line(out, "zyn_request_errors_total{endpoint=\"%s\",class=\"5xx\"} %llu", k_endpoint_names[e],
             (unsigned long long)per_[e].server_errors.load());
    }
    line(out, "# HELP zyn_request_seconds Time from a request read to its answer, by endpoint.");
    line(out, "# TYPE zyn_request_seconds histogram");
    for (size_t e = 0; e < k_endpoints; ++e) {
        // count_request adds to a single bucket, while Prometheus wants cumulative ones: stored
        // counts 2, 3, 0 are written as 2, 5, 5.
        uint64_t running = 0;
        for (size_t b = 0; b <= k_latency_bounds.size(); ++b) {
            running += per_[e].buckets[b].load();
            if (b < k_latency_bounds.size())
                line(out, "zyn_request_seconds_bucket{endpoint=\"%s\",le=\"%g\"} %llu", k_endpoint_names[e],
                     k_latency_bounds[b], (unsigned long long)running);
            else
                line(out, "zyn_request_seconds_bucket{endpoint=\"%s\",le=\"+Inf\"} %llu", k_endpoint_names[e],
                     (unsigned long long)running);
        }
        line(out, "zyn_request_seconds_sum{endpoint=\"%s\"} %.6f", k_endpoint_names[e], double(per_[e].micros.load()) * 1e-6);
        // The count is the running total rather than the requests counter, so it equals the +Inf
        // bucket just written even while requests are being counted.
        line(out, "zyn_request_seconds_count{endpoint=\"%s\"} %llu", k_endpoint_names[e], (unsigned long long)running);
    }
    line(out, "# HELP zyn_requests_in_flight Requests to /recommend and /score being answered (scored or sent).");
    line(out, "# TYPE zyn_requests_in_flight gauge");
    line(out, "zyn_requests_in_flight %lld", (long long)in_flight_.load());
    line(out, "# HELP zyn_baskets_scored_total Customers scored by /recommend and /score.");
    line(out, "# TYPE zyn_baskets_scored_total counter");
    line(out, "zyn_baskets_scored_total %llu", (unsigned long long)baskets_.load());
    line(out, "# HELP zyn_reloads_total Rule set reloads, by outcome.");
    line(out, "# TYPE zyn_reloads_total counter");
    line(out, "zyn_reloads_total{outcome=\"ok\"} %llu", (unsigned long long)reloads_ok_.load());
    line(out, "zyn_reloads_total{outcome=\"failed\"} %llu", (unsigned long long)reloads_failed_.load());
    line(out, "# HELP zyn_rules_loaded Rules of the rule set in service.");
    line(out, "# TYPE zyn_rules_loaded gauge");
    // The rule set's figures come from the caller's arguments, not from counters kept here.
    line(out, "zyn_rules_loaded %lld", (long long)rules.rules);
    line(out, "# HELP zyn_rules_source_mtime_seconds Modification time of the rule set's file when it was read.");
    line(out, "# TYPE zyn_rules_source_mtime_seconds gauge");
    line(out, "zyn_rules_source_mtime_seconds %.3f", rules.source_mtime);
    line(out, "# HELP zyn_rules_generation The rule set in service: 1 for the first, one more for every reload.");
    line(out, "# TYPE zyn_rules_generation gauge");
    line(out, "zyn_rules_generation %lld", (long long)generation);
    return out;
}

}  // namespace zyn::serve
