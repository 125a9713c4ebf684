/*
** The service on HTTP: the endpoints, the limits and timeouts of the connection layer,
** and a clean stop that finishes the requests in flight.
*/
#ifndef ZYN_SERVE_HTTP_SERVER_H
#define ZYN_SERVE_HTTP_SERVER_H

#include <memory>
#include <string>

#include "service.h"

namespace zyn::serve {

class HttpServer {
public:
    explicit HttpServer(Service &service);
    ~HttpServer();

    /* Binds the address of the options; the port it got (the options may ask for 0),
       or -1 with *error set. */
    int bind(std::string *error);
    /* Serves until stop(); returns when the requests in flight have been answered. */
    void run();
    /* Stops accepting connections (safe from another thread). */
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyn::serve

#endif
