/*
** The endpoints of `zyn serve` on the HTTP server library: POST /recommend and /score
** answer baskets from the rule set in service, GET /health and /metrics tell its
** state, POST /reload reads the rules again. Every refusal is a JSON {"error": ...}
** with a 4xx status; a request never names a file, and nothing it sends can stop the
** server.
*/
#include "http_server.h"

#include <httplib.h>

#include <chrono>
#include <cmath>

#include "connection_pool.h"
#include "request_json.h"

namespace zyn::serve {

namespace {

using Clock = std::chrono::steady_clock;

/* The time the last handler of this connection thread took, for the logger after it. */
thread_local double handler_seconds = 0;
/* The handler of this connection thread counted its request in flight; the logger,
   called once the answer is written, counts it out. */
thread_local bool counted_in_flight = false;

void answer_json(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "application/json");
}

void refuse(httplib::Response &res, int status, const std::string &message)
{
    answer_json(res, status, error_json(message));
}

Endpoint endpoint_of(const std::string &path)
{
    if (path == "/recommend") return Endpoint::recommend;
    if (path == "/score") return Endpoint::score;
    if (path == "/health") return Endpoint::health;
    if (path == "/metrics") return Endpoint::metrics;
    if (path == "/reload") return Endpoint::reload;
    return Endpoint::other;
}

}  // namespace

struct HttpServer::Impl {
    Service &service;
    httplib::Server server;
    ConnectionPool *pool = nullptr;   /* made by the server when it starts listening */
    std::mutex pool_lock;

    explicit Impl(Service &s) : service(s) { routes(); }

    void routes()
    {
        const ServeOptions &o = service.options();
        const int threads = o.connections;
        server.new_task_queue = [this, threads] {
            std::lock_guard<std::mutex> g(pool_lock);
            pool = new ConnectionPool(size_t(threads));
            return pool;
        };
        server.set_payload_max_length(size_t(o.max_body_bytes));
        server.set_read_timeout(o.read_timeout_s, 0);
        server.set_write_timeout(o.write_timeout_s, 0);
        server.set_keep_alive_timeout(o.idle_timeout_s);
        server.set_keep_alive_max_count(1000);
        server.set_tcp_nodelay(true);

        server.Post("/recommend", [this](const httplib::Request &req, httplib::Response &res) { baskets(req, res, true); });
        server.Post("/score", [this](const httplib::Request &req, httplib::Response &res) { baskets(req, res, false); });
        server.Get("/health", [this](const httplib::Request &, httplib::Response &res) {
            std::shared_ptr<const Served> s = service.current();
            answer_json(res, 200,
                        "{\"status\":\"ok\",\"rules\":" + std::to_string(s->rules->info().rules) +
                            ",\"generation\":" + std::to_string(s->generation) + "}");
        });
        server.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
            std::shared_ptr<const Served> s = service.current();
            res.status = 200;
            res.set_content(service.metrics().text(s->rules->info(), s->generation), "text/plain; version=0.0.4");
        });
        server.Post("/reload", [this](const httplib::Request &req, httplib::Response &res) {
            if (!req.body.empty()) return refuse(res, 400, "/reload takes no body: it reads the rules the server was started with");
            std::string why;
            if (!service.reload(&why)) return refuse(res, 422, why);
            std::shared_ptr<const Served> s = service.current();
            answer_json(res, 200,
                        "{\"status\":\"reloaded\",\"rules\":" + std::to_string(s->rules->info().rules) +
                            ",\"generation\":" + std::to_string(s->generation) + "}");
        });
        for (const char *path : {"/recommend", "/score", "/reload"})
            server.Get(path, [](const httplib::Request &, httplib::Response &res) {
                res.set_header("Allow", "POST");
                refuse(res, 405, "use POST");
            });
        for (const char *path : {"/health", "/metrics"})
            server.Post(path, [](const httplib::Request &, httplib::Response &res) {
                res.set_header("Allow", "GET");
                refuse(res, 405, "use GET");
            });

        /* Statuses the library sets itself (413 for a body over the limit, 400 for a
           request it cannot read, 404) get a JSON message too. */
        server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
            if (!res.body.empty()) return;
            if (res.status == 413 && req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
                refuse(res, 413, "a body sent as application/x-www-form-urlencoded is at most 8192 bytes; "
                                 "send it as Content-Type: application/json");
            else if (res.status == 413)
                refuse(res, 413, "the body is larger than the limit");
            else if (res.status == 404)
                refuse(res, 404, "no endpoint " + req.path + " (POST /recommend, POST /score, GET /health, GET /metrics, POST /reload)");
            else
                refuse(res, res.status, "the request cannot be read as HTTP/1.1 (a POST without a body needs Content-Length: 0)");
        });
        server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            std::string what = "unknown";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            refuse(res, 500, "internal error: " + what);
        });
        /* Every answer is counted here, also those the library gives itself; the time
           is the handler's (0 for those that had none). */
        server.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
            service.metrics().count_request(endpoint_of(req.path), res.status, handler_seconds);
            handler_seconds = 0;
            if (counted_in_flight) service.metrics().end_request();
            counted_in_flight = false;
        });
    }

    void baskets(const httplib::Request &req, httplib::Response &res, bool recommend)
    {
        const Clock::time_point began = Clock::now();
        if (counted_in_flight) service.metrics().end_request();   /* a request the logger never saw */
        service.metrics().begin_request();
        counted_in_flight = true;
        std::shared_ptr<const Served> served = service.current();   /* this request's rules, whatever reloads */
        const RuleSet &rules = *served->rules;
        const ServeOptions &o = service.options();
        try {
            RequestLimits limits{o.max_customers, o.max_items, rules.info().sequence, recommend};
            ParsedRequest parsed = parse_request(req.body, limits);
            if (recommend) {
                int top = parsed.top > 0 ? parsed.top : o.top;
                answer_json(res, 200, recommend_json(parsed.customers, rules.recommend(parsed.customers, top)));
            } else {
                answer_json(res, 200, score_json(parsed.customers, rules.score(parsed.customers)));
            }
            service.metrics().count_baskets(int64_t(parsed.customers.size()));
        } catch (const RequestError &e) {
            refuse(res, e.status, e.what());
        } catch (const std::invalid_argument &e) {
            refuse(res, 400, e.what());
        } catch (const std::exception &e) {
            refuse(res, 500, e.what());
        }
        handler_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    }
};

HttpServer::HttpServer(Service &service) : impl_(std::make_unique<Impl>(service)) {}
HttpServer::~HttpServer() = default;

int HttpServer::bind(std::string *error)
{
    const ServeOptions &o = impl_->service.options();
    int port = o.port == 0 ? impl_->server.bind_to_any_port(o.host) : (impl_->server.bind_to_port(o.host, o.port) ? o.port : -1);
    if (port < 0) *error = "cannot listen on " + o.host + ":" + std::to_string(o.port) + " (in use, or not an address of this machine)";
    return port;
}

void HttpServer::run()
{
    impl_->server.listen_after_bind();
    std::lock_guard<std::mutex> g(impl_->pool_lock);
    impl_->pool = nullptr;   /* the library has ended and freed it */
}

void HttpServer::stop()
{
    /* Connections accepted but not yet given a thread would be closed unanswered by the
       stop: they get their thread first (a few seconds at most). */
    {
        std::lock_guard<std::mutex> g(impl_->pool_lock);
        if (impl_->pool != nullptr) impl_->pool->wait_until_started(std::chrono::seconds(10));
    }
    impl_->server.stop();
}

}  // namespace zyn::serve
