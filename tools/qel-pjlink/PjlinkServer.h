#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DaemonClient.h"
#include "LoginThrottle.h"
#include "PjlinkCommands.h"
#include "PjlinkConfig.h"
#include "PjlinkLineReader.h"
#include "PjlinkRequest.h"
#include "PjlinkSearch.h"
#include "UniqueFd.h"

namespace qel {

class DaemonResults;

// The PJLink server: the TCP listener, every connection's greeting, login,
// lines and answers, and the class 2 search, all on one epoll loop that
// sleeps while nothing happens. Commands and state queries go to the daemon
// through the client; their outcomes come back through DaemonResults.
class PjlinkServer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t maxConnections = 8;
    // A line's bytes, its carriage return included; the first line of a
    // login carries the 32 digits of the digest in front.
    static constexpr std::size_t maxLine = 136;
    static constexpr std::size_t digestLength = 32;
    static constexpr std::chrono::milliseconds commandTimeout{5000};
    static constexpr std::chrono::milliseconds stateTimeout{2000};

    // Binds the listener (and the search's UDP port, when on). Raises
    // std::runtime_error.
    PjlinkServer(const PjlinkConfig& config, PjlinkCommands commands, DaemonClient& daemon);
    ~PjlinkServer();
    PjlinkServer(const PjlinkServer&) = delete;
    PjlinkServer& operator=(const PjlinkServer&) = delete;

    int port() const { return port_; }

    // Serves until the descriptor (a signalfd) is readable.
    void run(int stopFd);

private:
    struct Session {
        std::uint64_t id = 0;
        UniqueFd fd;
        std::string peer;
        PjlinkLineReader reader{maxLine - 1};
        std::string digest;  // expected before the first command; empty: none
        bool loggedIn = false;
        std::optional<PjlinkRequest> waiting;  // sent to the daemon, answer pending
        std::string waitingCommand;
        std::string out;       // answer bytes not yet taken by the socket
        bool closing = false;  // close once out is written
        bool ended = false;    // the client sent its last byte
        Clock::time_point idleEnd;
        std::uint32_t events = 0;  // what epoll watches for it
    };

    void accept();
    void readable(Session& session);
    void writable(Session& session);
    // Works through the session's complete lines until one waits for the
    // daemon; false when the session was closed.
    bool advance(Session& session);
    bool login(Session& session, std::string& text);
    void answered(Session& session, const DaemonClient::Outcome& outcome);
    void results();
    // Sends the bytes, and what earlier ones left; false when the session
    // was closed (a client that reads nothing, or one that was closing).
    bool write(Session& session, const std::string& bytes);
    // Makes epoll watch what the session waits for.
    void watch(Session& session);
    void close(std::uint64_t id);
    // Closes the idle sessions; the time until the next one is due (-1: none).
    int expire();

    PjlinkConfig config_;
    PjlinkCommands commands_;
    DaemonClient& daemon_;
    std::shared_ptr<DaemonResults> results_;
    LoginThrottle throttle_;
    UniqueFd epoll_;
    UniqueFd listener_;
    std::unique_ptr<PjlinkSearch> search_;
    int port_ = 0;
    std::uint64_t nextId_ = 16;
    std::map<std::uint64_t, std::unique_ptr<Session>> sessions_;
};

}  // namespace qel
