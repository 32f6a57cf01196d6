#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DaemonClient.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// What the open pages are told about the daemon, pushed rather than polled:
// while a page waits, qel-web follows the daemon (WATCH), asks for the
// whole state ("STATE") after every change of the status line and answers
// each waiting page with it. A page's wait ends with the next state newer
// than the one it has, or after maxWait with the one there is. A while
// after the last page stopped waiting qel-web stops following, so that
// without a page nothing wakes up. Every member may be called from any
// thread; the answers run on the caller's thread or on the client's.
class PanelFeed {
public:
    using Clock = std::chrono::steady_clock;
    // Called once with the JSON object:
    // {"version":N,"answering":bool,"problem":"..","state":{..}|null}.
    using Answer = std::function<void(const std::string& json)>;

    static constexpr std::chrono::seconds maxWait{25};
    // How long qel-web goes on following after the last wait ended.
    static constexpr std::chrono::seconds linger{60};
    // The WATCH lease: renewed every half of it, so a stopped daemon is
    // noticed within about half of it and the renewal timeout; each
    // renewal wakes qel-web a few times.
    static constexpr int leaseSeconds = 10;
    static constexpr std::chrono::milliseconds stateTimeout{1000};

    PanelFeed(std::string host, int port);
    ~PanelFeed();  // stop()
    PanelFeed(const PanelFeed&) = delete;
    PanelFeed& operator=(const PanelFeed&) = delete;

    // Answers at once when the state is newer than since, else when it
    // changes or at the end of maxWait.
    void wait(std::uint64_t since, Answer answer) EXCLUDES(mutex_);

    // Asks for the state now, where it may have changed without a change of
    // the status line (a command carried out); a state like the one before
    // wakes no page.
    void refresh() EXCLUDES(mutex_);

    // When expire must run next, if ever.
    std::optional<Clock::time_point> nextDue() const EXCLUDES(mutex_);
    // Answers the waits whose time is up; stops following once no page has
    // waited for linger.
    void expire(Clock::time_point now) EXCLUDES(mutex_);

    // Answers every wait and stops following; later waits are answered at
    // once.
    void stop() EXCLUDES(mutex_);

private:
    struct Waiter {
        std::uint64_t since;
        Clock::time_point deadline;
        Answer answer;
    };

    // The follower's callbacks carry the generation they were made for:
    // what a follower that has been replaced delivers is dropped.
    void startFollowing() EXCLUDES(mutex_);
    void onAnswering(bool answering, std::uint64_t generation) EXCLUDES(mutex_);
    void askState(DaemonClient& client, std::uint64_t generation) EXCLUDES(mutex_);
    // True when a change came while it was asked for: ask again.
    bool onState(std::uint64_t generation, const DaemonClient::Outcome& outcome) EXCLUDES(mutex_);
    // A new version: takes every wait, to be answered with json after the
    // lock (json is left empty when none waits).
    std::vector<Answer> publish(std::string& json) REQUIRES(mutex_);
    std::string snapshot() const REQUIRES(mutex_);

    const std::string host_;
    const int port_;

    mutable Mutex mutex_;
    // Shared with a refresh under way, so that it never goes under one.
    std::shared_ptr<DaemonClient> follower_ GUARDED_BY(mutex_);
    bool starting_ GUARDED_BY(mutex_) = false;
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;  // of the follower
    std::vector<Waiter> waiters_ GUARDED_BY(mutex_);
    std::uint64_t version_ GUARDED_BY(mutex_) = 1;
    bool answering_ GUARDED_BY(mutex_) = false;
    std::string problem_ GUARDED_BY(mutex_) = "not asked yet";
    std::string state_ GUARDED_BY(mutex_);  // the newest STATE, or empty
    bool asking_ GUARDED_BY(mutex_) = false;
    bool askAgain_ GUARDED_BY(mutex_) = false;
    Clock::time_point lastWait_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace qel
