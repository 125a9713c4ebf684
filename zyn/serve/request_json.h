/*
** The JSON of the service: a request's customers read and checked against the limits
** (every mistake a RequestError with the HTTP status to answer), and the answers of
** /score and /recommend written in request order.
*/
#ifndef ZYN_SERVE_REQUEST_JSON_H
#define ZYN_SERVE_REQUEST_JSON_H

#include <stdexcept>
#include <string>
#include <vector>

#include "backend.h"

namespace zyn::serve {

/* A request the service refuses: the status to answer and the message. */
struct RequestError : std::runtime_error {
    int status;
    RequestError(int st, const std::string &message) : std::runtime_error(message), status(st) {}
};

/* What a request may hold. */
struct RequestLimits {
    int64_t max_customers = 0;
    int64_t max_items = 0;       /* items of all customers together                       */
    bool sequence = false;       /* the rules are sequence rules: every customer has times */
    bool allow_top = false;      /* /recommend: "top" is a field                           */
};

struct ParsedRequest {
    std::vector<Customer> customers;
    int top = -1;                /* -1: not given                                         */
};

ParsedRequest parse_request(const std::string &body, const RequestLimits &limits);

std::string score_json(const std::vector<Customer> &customers, const ScoreAnswer &answer);
std::string recommend_json(const std::vector<Customer> &customers, const RecommendAnswer &answer);
/* {"error": message} */
std::string error_json(const std::string &message);

}  // namespace zyn::serve

#endif
