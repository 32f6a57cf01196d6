#pragma once

#include <string>

#include "WebApp.h"

struct MHD_Daemon;

namespace qel {

// HTTP for the WebApp, from libmicrohttpd: one thread waits in poll on the
// listening socket with no time-out and each connection gets a thread of its
// own, so that a slow status request never holds up another and nothing
// wakes up while no browser is connected.
class HttpServer {
public:
    static constexpr unsigned maxConnections = 32;
    static constexpr unsigned maxPerSender = 8;
    static constexpr unsigned idleSeconds = 30;

    // Listens on the configured address. Raises std::runtime_error when it
    // cannot.
    explicit HttpServer(WebApp& app);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on (the chosen one when the configuration gave 0).
    int port() const { return port_; }

private:
    WebApp& app_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

}  // namespace qel
