#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qel {

namespace {

using Clock = RequestDeadlines::Clock;

// What one request has gathered between the library's calls.
struct Pending {
    WebApp::Request request;
    bool answered = false;  // refused before its body came
    bool whole = false;     // headers and body are in: being answered
    // Set by the worker that made the answer, before it resumes the
    // connection.
    std::atomic<bool> ready{false};
    WebApp::Response response;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(cls);
    std::string name = key ? key : "";
    for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    headers.emplace(std::move(name), value ? value : "");
    return MHD_YES;
}

std::string peerOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr ||
        info->client_addr->sa_family != AF_INET) {
        return "?";
    }
    sockaddr_in address{};
    std::memcpy(&address, info->client_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

int descriptorOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

// The library leaves the body out of an answer to HEAD itself.
MHD_Result send(MHD_Connection* connection, const WebApp::Response& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

WebApp::Response answer(WebApp& app, const WebApp::Request& request) {
    try {
        return app.handle(request);
    } catch (const std::exception&) {
        WebApp::Response response;
        response.status = 500;
        response.body = "{\"error\":\"internal error\"}";
        return response;
    }
}

void poke(const UniqueFd& event) {
    const std::uint64_t one = 1;
    if (::write(event.get(), &one, sizeof one) < 0) {
        // Only a full counter refuses, and a full counter wakes the reader.
    }
}

void nameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace

// The library's callbacks, all on the loop's thread.
class HttpCallbacks {
public:
    static MHD_Result request(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* uploadData,
                              size_t* uploadSize, void** state) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto* pending = static_cast<Pending*>(*state);
        if (pending == nullptr) {
            return begin(server, connection, url, method, state);
        }
        if (*uploadSize > 0) {
            auto& request = pending->request;
            if (!pending->answered && !request.bodyTooLarge) {
                if (request.body.size() + *uploadSize > WebApp::maxBody) {
                    request.bodyTooLarge = true;
                    request.body.clear();
                } else {
                    request.body.append(uploadData, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        // The request is whole (or called again after the answer was made).
        server.deadlines_.disarm(descriptorOf(connection));
        if (pending->answered) {
            return MHD_YES;
        }
        if (pending->ready.load(std::memory_order_acquire)) {
            return send(connection, pending->response);
        }
        if (pending->whole) {
            return MHD_YES;
        }
        pending->whole = true;
        return dispatch(server, connection, *pending);
    }

    static void completed(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code) {
        delete static_cast<Pending*>(*state);
        *state = nullptr;
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            // A connection kept alive waits for its next request.
            static_cast<HttpServer*>(cls)->deadlines_.arm(descriptorOf(connection), Clock::now());
        }
    }

    static void connection(void* cls, MHD_Connection* connection, void**,
                           MHD_ConnectionNotificationCode code) {
        auto& deadlines = static_cast<HttpServer*>(cls)->deadlines_;
        const int fd = descriptorOf(connection);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            deadlines.arm(fd, Clock::now());
        } else {
            // Told before the library closes the descriptor.
            deadlines.disarm(fd);
        }
    }

    static void log(void* cls, const char* format, va_list arguments) {
        auto& server = *static_cast<HttpServer*>(cls);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        if (server.started_.load()) {
            std::int64_t until = server.quietUntil_.load();
            if (now < until || !server.quietUntil_.compare_exchange_strong(until, now + 60000)) {
                return;
            }
        }
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        std::fprintf(stderr, "qel-web: %s\n", line.c_str());
    }

private:
    static MHD_Result begin(HttpServer& server, MHD_Connection* connection, const char* url,
                            const char* method, void** state) {
        auto fresh = std::make_unique<Pending>();
        fresh->request.method = method;
        fresh->request.path = url;
        fresh->request.peer = peerOf(connection);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader,
                                  &fresh->request.headers);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectHeader,
                                  &fresh->request.query);
        const auto length = fresh->request.headers.find("content-length");
        Pending& pending = *fresh;
        *state = fresh.release();
        if (length != pending.request.headers.end() &&
            (length->second.size() > 9 ||
             std::strtoul(length->second.c_str(), nullptr, 10) > WebApp::maxBody)) {
            // Refused before the body is read at all.
            pending.request.bodyTooLarge = true;
            pending.answered = true;
            return send(connection, answer(server.app_, pending.request));
        }
        return MHD_YES;
    }

    // Hands the request to a worker; the connection sleeps until its answer
    // is made.
    static MHD_Result dispatch(HttpServer& server, MHD_Connection* connection, Pending& pending) {
        if (server.stopping_) {
            return send(connection, answer(server.app_, pending.request));
        }
        const auto rank = server.app_.passwordCheckRank(pending.request);
        MHD_suspend_connection(connection);
        auto job = [&server, connection, &pending] {
            // Made once, here or later on another thread (a command's
            // outcome, the page's next state).
            auto reply = [&server, connection, &pending](WebApp::Response response) {
                pending.response = std::move(response);
                pending.ready.store(true, std::memory_order_release);
                // The last touch of the request: once resumed, the loop may end it.
                MHD_resume_connection(connection);
                // Without a thread of its own the library sees a resumption
                // only when the loop runs it.
                server.signalLoop();
            };
            try {
                server.app_.handleLater(pending.request, reply);
            } catch (const std::exception&) {
                WebApp::Response failed;
                failed.status = 500;
                failed.body = "{\"error\":\"internal error\"}";
                reply(std::move(failed));
            }
            // A wait may have begun: the loop takes its deadline.
            server.signalLoop();
        };
        try {
            if (rank) {
                server.passwords_.post(std::move(job), *rank);
            } else {
                server.answers_.post(std::move(job));
            }
        } catch (const std::exception&) {
            MHD_resume_connection(connection);
            return MHD_NO;
        }
        return MHD_YES;
    }
};

HttpServer::HttpServer(WebApp& app)
    : app_(app),
      deadlines_(std::chrono::seconds(app.config().requestTimeout)),
      answers_(workers, "qel-web-answer"),
      passwords_(1, "qel-web-login"),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const auto& config = app_.config();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(config.listenPort));
    if (::inet_pton(AF_INET, config.listenAddress.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + config.listenAddress);
    }
    if (!wake_.isValid() || !stop_.isValid()) {
        throw std::runtime_error(std::string("no eventfd: ") + std::strerror(errno));
    }
    // The logger first, so that it hears every message.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
        static_cast<std::uint16_t>(config.listenPort), nullptr, nullptr, HttpCallbacks::request,
        this, MHD_OPTION_EXTERNAL_LOGGER, HttpCallbacks::log, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, maxConnections, MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED, HttpCallbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        HttpCallbacks::connection, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        throw std::runtime_error("cannot listen on " + config.listenAddress + ":" +
                                 std::to_string(config.listenPort) + ": " + std::strerror(errno));
    }
    const auto* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : config.listenPort;
    started_ = true;
    try {
        loop_ = std::thread([this] { loop(); });
    } catch (...) {
        MHD_stop_daemon(daemon_);
        throw;
    }
}

HttpServer::~HttpServer() {
    poke(stop_);
    loop_.join();
    // The answers that wait for the daemon are made now.
    app_.stop();
    // Every answer being made or waiting gets made and resumes its
    // connection; the library refuses to stop while one sleeps.
    answers_.stop();
    passwords_.stop();
    stopping_ = true;
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
}

void HttpServer::signalLoop() {
    poke(wake_);
}

void HttpServer::loop() {
    nameThisThread("qel-web-http");
    const auto* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    pollfd watched[3] = {
        {info->epoll_fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
        long long wait = -1;  // none: nothing is due
        MHD_UNSIGNED_LONG_LONG due = 0;
        if (MHD_get_timeout(daemon_, &due) == MHD_YES) {
            wait = static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(due, INT_MAX));
        }
        for (const auto next : {deadlines_.next(), app_.nextDue()}) {
            if (next) {
                // Rounded up, so as not to wake just before it.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                const long long ms = std::max<long long>(0, left.count());
                wait = wait < 0 ? ms : std::min(wait, ms);
            }
        }
        if (::poll(watched, 3, static_cast<int>(std::min<long long>(wait, INT_MAX))) < 0 &&
            errno != EINTR) {
            return;
        }
        if (watched[2].revents != 0) {
            return;
        }
        if (watched[1].revents != 0) {
            // Emptied before the run, so that a resumption after it wakes
            // the loop again.
            std::uint64_t count = 0;
            if (::read(wake_.get(), &count, sizeof count) < 0) {
                // Nothing to read: another round emptied it already.
            }
        }
        MHD_run(daemon_);
        // Cut off, the connection reads its end and the library closes it.
        for (const int fd : deadlines_.expire(Clock::now())) {
            ::shutdown(fd, SHUT_RDWR);
        }
        app_.expire(Clock::now());
    }
}

}  // namespace qel
