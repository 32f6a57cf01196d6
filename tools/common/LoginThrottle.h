#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// Slows password guessing, one sender at a time: a sender gets at most
// perSender password checks in a window, counted when a check begins so
// that tries arriving together cannot all pass; a check that finds the
// right password is taken back. Other senders' tries never count: guesses
// from many addresses must not lock the operator out.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t perSender = 5;
    static constexpr std::chrono::seconds window{60};

    // Counts a check for the sender at now, unless it had its perSender in
    // the window; whether the password may be checked.
    bool claim(const std::string& sender, Clock::time_point now);

    // Takes back the check claimed at now: the password was right.
    void release(const std::string& sender, Clock::time_point now);

    // The sender's checks in the window (the wrong ones and those going on).
    std::size_t recent(const std::string& sender, Clock::time_point now);

private:
    void forgetBefore(Clock::time_point limit) REQUIRES(mutex_);

    Mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> bySender_ GUARDED_BY(mutex_);
};

}  // namespace qel
