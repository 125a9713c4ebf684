/*
** The counters of a running service and their Prometheus text form for GET /metrics:
** requests and errors per endpoint, a latency histogram, the requests being answered,
** baskets scored, reloads, and the rule set in service.
*/
#ifndef ZYN_SERVE_METRICS_H
#define ZYN_SERVE_METRICS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "backend.h"

namespace zyn::serve {

/* Endpoints counted apart. ORDER: k_endpoint_names in metrics.cpp. */
enum class Endpoint { recommend, score, health, metrics, reload, other, count };

/* Upper bounds of the latency buckets, seconds. */
inline constexpr std::array<double, 12> k_latency_bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                            0.01,   0.025,   0.05,   0.1,   0.5,    2.5};

class Metrics {
public:
    void count_request(Endpoint e, int status, double seconds);
    void count_baskets(int64_t n) { baskets_.fetch_add(uint64_t(n), std::memory_order_relaxed); }
    /* A request to /recommend or /score from when its handler begins until its answer
       is written. */
    void begin_request() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
    void end_request() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }
    void count_reload(bool ok) { (ok ? reloads_ok_ : reloads_failed_).fetch_add(1, std::memory_order_relaxed); }
    std::string text(const RuleSetInfo &rules, int64_t generation) const;

private:
    static constexpr size_t k_endpoints = size_t(Endpoint::count);
    struct PerEndpoint {
        std::atomic<uint64_t> requests{0}, client_errors{0}, server_errors{0};
        std::array<std::atomic<uint64_t>, k_latency_bounds.size() + 1> buckets{};   /* last: +Inf */
        std::atomic<uint64_t> micros{0};                                              /* latency sum */
    };
    std::array<PerEndpoint, k_endpoints> per_{};
    std::atomic<uint64_t> baskets_{0}, reloads_ok_{0}, reloads_failed_{0};
    std::atomic<int64_t> in_flight_{0};
};

}  // namespace zyn::serve

#endif
