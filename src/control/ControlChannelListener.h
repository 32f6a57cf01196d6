#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "Listener.h"
#include "Thread.h"

namespace qel {

class CommandQueue;
class Logger;
class SenderAllowList;
class StateReply;
class Status;
class Watchers;

// The control channel on one interface: receives datagrams of command lines,
// carries out at once what the catalogue gives the channel ("STATUS",
// "STATE", "CLEARFLAGS", "WATCH", "UNWATCH") and queues every other
// catalogue command. A tagged line ("@<tag> <command>") is answered once
// with its outcome, in the order of the datagram's tagged lines. The rest of a
// datagram after a queued "QUIT" or "RESTART" is dropped; later datagrams
// are still received, "STATUS" answered and other commands dropped with a
// line, until the shutdown closes the listener.
//
// One datagram gets at most a few replies and log lines, so that the daemon
// neither amplifies a spoofed request nor wears the log's storage; the
// lines about refused input go through the log's limit for them.
class ControlChannelListener : public Listener {
public:
    static constexpr std::size_t maxDatagram = 2048;
    static constexpr int maxStatusReplies = 8;
    static constexpr int maxUnknownLogged = 8;
    // The most bytes one UDP datagram over IPv4 carries: a longer reply is
    // refused with a line instead, never sent as nothing.
    static constexpr std::size_t maxReply = 65507;
    // How often a refused sender is logged.
    static constexpr std::chrono::minutes refusedLogPeriod{1};

    // An empty allow-list serves every sender. The queue, the status, the
    // allow-list and the log belong to the application and outlive the
    // listener.
    ControlChannelListener(const std::string& interface, CommandQueue& commandQueue, Status& status,
                           const StateReply& state, Watchers& watchers,
                           const SenderAllowList& allowList, Logger& log);
    ~ControlChannelListener() override;

    // Starts receiving on a thread of its own, "qel-listen#" and the
    // socket's descriptor, as in the console tag.
    void start();

    // Ends the receive loop, waking a receive in progress, waits for the
    // thread, then closes the socket.
    void close() override;

    // The lines of one datagram of size bytes, of which received holds the
    // first (at most maxDatagram); replies go to the sender.
    void handleDatagram(const std::string& received, const sockaddr_in& sender, std::size_t size);

private:
    void run();
    // How long a receive may wait: until the log's count of refusals is due.
    int receiveTimeout();
    std::string tag() const;
    // Whether the sender is served; a refused one is logged at most once
    // per period.
    bool admits(const sockaddr_in& sender);

    CommandQueue& commandQueue_;
    Status& status_;
    const StateReply& state_;
    Watchers& watchers_;
    const SenderAllowList& allowList_;
    Logger& log_;
    // Refused senders (network byte order) and when each was last logged;
    // this listener's thread's own.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> refusedLogged_;
    std::atomic<bool> running_{true};
    const int number_;  // the socket's descriptor, kept for the console tag
    Thread thread_;     // last: the thread uses the members above
};

}  // namespace qel
