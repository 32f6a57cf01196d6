#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace qel {

// A UDP socket connected to the daemon's control channel. Connected, so that
// only the daemon's datagrams are read and a port that nobody listens on is
// reported as refused.
class ControlClient {
public:
    // How long an unanswered "STATUS" waits before it is sent again (a
    // datagram may be lost, or the daemon may be rebinding at a restart).
    static constexpr std::chrono::milliseconds resendAfter{500};
    // The pause between two polls that got a reply.
    static constexpr std::chrono::milliseconds pollInterval{100};

    // Resolves the host to an IPv4 address. Raises std::runtime_error.
    ControlClient(const std::string& host, int port);

    // "host:port" as given.
    const std::string& endpoint() const { return endpoint_; }

    // One datagram. Raises std::runtime_error when it cannot be sent.
    void send(const std::string& line) const;

    struct Outcome {
        bool accepted = false;
        std::optional<std::string> lastReply;  // the last reply seen, accepted or not
        std::string lastError;                 // why the last try got no reply, if it failed
    };

    // Sends the status line until a reply is accepted or the time-out has
    // passed: every resendAfter while no reply comes, every pollInterval
    // after a reply that is not accepted. Failures to send or receive are
    // tried again until the time-out.
    Outcome poll(const std::string& statusLine,
                 const std::function<bool(const std::string&)>& accept,
                 std::chrono::milliseconds timeout) const;

    // A reply that shows the lens still: it begins with "IDLE;" and no axis
    // has a pending target ("1200/5000>3000"), which the daemon reports as
    // idle until its next lens clock tick starts the move.
    static bool isIdle(const std::string& reply);

    // Sends the line once and waits for one reply until the deadline; on
    // none, error holds why when the try failed (empty for a plain silence).
    std::optional<std::string> ask(const std::string& line,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::string& error) const;

private:
    // The next datagram before the deadline; nothing after it, or on an
    // error, whose text is kept in error.
    std::optional<std::string> receive(std::chrono::steady_clock::time_point deadline,
                                       std::string& error) const;

    std::string endpoint_;
    UniqueFd fd_;
};

}  // namespace qel
