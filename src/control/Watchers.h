#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "StatusObserver.h"
#include "Thread.h"

namespace qel {

class Command;
class ReplySocket;
class SenderAllowList;
class Status;

// The senders of "WATCH": each gets the status line at once and again after
// every change of it, at most one datagram per minInterval (the newest line
// wins), until its lease ends. Its thread, "qel-watch", sleeps until the
// status changes or a held-back line is due: an idle daemon with watchers
// wakes no more than one without. An ended lease is dropped when it is
// next looked at. A watcher whose datagram cannot be sent is dropped.
// The watchers outlive a restart: a run hands them to the next (keep,
// adopt), which sends through its own sockets.
//
// The lock guards the watchers only; no other part's code runs under it,
// and statusChanged, called under the port's lock, takes nothing else.
class Watchers : public StatusObserver {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t maxWatchers = 32;
    static constexpr std::chrono::milliseconds minInterval{20};
    static constexpr int defaultLease = 60;

    // A watcher as one run leaves it for the next: the sender, the end of
    // its lease and the address of the socket it watched through.
    struct Kept {
        sockaddr_in address;
        sockaddr_in local;
        Clock::time_point leaseEnd;
    };

    explicit Watchers(const Status& status);
    ~Watchers() override;
    Watchers(const Watchers&) = delete;
    Watchers& operator=(const Watchers&) = delete;

    void start();
    // Ends the thread; later changes are no longer pushed. From any thread
    // but its own.
    void stop() EXCLUDES(mutex_);

    // Registers the sender for the lease, or renews its lease, and sends it
    // the status line at once. A new one beyond maxWatchers takes the place
    // of the one whose lease ends first.
    void watch(const std::shared_ptr<const ReplySocket>& socket, const sockaddr_in& sender,
               int seconds) EXCLUDES(mutex_);
    void unwatch(const sockaddr_in& sender) EXCLUDES(mutex_);

    void statusChanged() override EXCLUDES(mutex_);

    // The lease a "WATCH" asks for, in seconds (defaultLease without an
    // argument); for a malformed or out-of-range argument, 0 and why in
    // refusal (the log's text).
    static int lease(const Command& watch, std::string& refusal);

    // The watchers whose lease has not ended.
    std::size_t count() const EXCLUDES(mutex_);

    // The watchers whose lease has not ended, for the next run; once
    // stopped, so that none comes after.
    std::vector<Kept> keep() const EXCLUDES(mutex_);

    // Before start: takes over a former run's watchers, each through the
    // socket bound to the address it watched through, with its lease; the
    // thread sends each the status line when it starts. One whose sender
    // the allow-list refuses, or whose socket is gone, is dropped: the
    // lines returned say which and why.
    std::vector<std::string> adopt(const std::vector<Kept>& kept,
                                   const std::vector<std::shared_ptr<const ReplySocket>>& sockets,
                                   const SenderAllowList& allowList) EXCLUDES(mutex_);

private:
    struct Watcher {
        std::shared_ptr<const ReplySocket> socket;
        sockaddr_in address;
        Clock::time_point leaseEnd;
        Clock::time_point lastSent;
        std::string sentLine;  // the line it was sent last
    };

    void run() EXCLUDES(mutex_);
    // A new watcher; beyond maxWatchers in the place of the one whose
    // lease ends first.
    Watcher& add(const std::shared_ptr<const ReplySocket>& socket, const sockaddr_in& sender)
        REQUIRES(mutex_);
    // Drops the watchers whose lease has ended.
    void expire(Clock::time_point now) REQUIRES(mutex_);
    void drop(const sockaddr_in& address) EXCLUDES(mutex_);
    static bool same(const sockaddr_in& a, const sockaddr_in& b);

    const Status& status_;
    mutable Mutex mutex_;
    ConditionVariable wake_;  // the thread waits on it
    std::vector<Watcher> watchers_ GUARDED_BY(mutex_);
    bool changed_ GUARDED_BY(mutex_) = false;
    bool running_ GUARDED_BY(mutex_) = false;
    // Some watcher waits for a line held back until then.
    std::optional<Clock::time_point> due_ GUARDED_BY(mutex_);
    // Whether anyone watches: without, a change costs no lock.
    std::atomic<bool> active_{false};
    Thread thread_;  // last: the thread uses the members above
};

}  // namespace qel
