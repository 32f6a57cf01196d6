#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "RequestDeadlines.h"
#include "UniqueFd.h"
#include "WebApp.h"
#include "WorkerPool.h"

struct MHD_Daemon;

namespace qel {

class HttpCallbacks;

// HTTP for the WebApp, from libmicrohttpd. One thread of its own runs the
// library's epoll loop for every connection, so that a slow or idle client
// costs a descriptor and a little memory but no thread, and nothing wakes
// up while no browser is connected. A request must have arrived whole
// within the configured time, however it trickles in; once it has, it is
// answered by a pool of worker threads while the loop goes on, so that a
// status request waiting for the daemon holds up no other, and an answer
// may take as long as it needs. Password checks go to a lane of their own,
// one at a time, so that guessing cannot crowd out the panel.
class HttpServer {
public:
    static constexpr unsigned maxConnections = 1000;
    // How long an answer may stall while its client reads nothing.
    static constexpr unsigned idleSeconds = 30;
    static constexpr std::size_t workers = 4;

    // Listens on the configured address. Raises std::runtime_error when it
    // cannot.
    explicit HttpServer(WebApp& app);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on (the chosen one when the configuration gave 0).
    int port() const { return port_; }

private:
    friend class HttpCallbacks;

    void loop();
    // Called by a worker after it resumed a connection.
    void signalLoop();

    WebApp& app_;
    RequestDeadlines deadlines_;  // the loop's (and, once it has ended, the destructor's)
    WorkerPool answers_;
    WorkerPool passwords_;
    UniqueFd wake_;  // eventfds: a worker resumed a connection,
    UniqueFd stop_;  // the loop must end
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    bool stopping_ = false;  // requests are answered on the calling thread from now on
    // The library's messages: every one until it has started (they say why
    // it could not), then one a minute at most, for a client can make it
    // say one about each connection it cuts short.
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> quietUntil_{0};  // steady clock, milliseconds
    std::thread loop_;
};

}  // namespace qel
