#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// Slows password guessing: a sender that gave the wrong password
// perSender times in the last window gets no further try until the oldest
// of them has aged out, and all senders together get at most overall
// wrong tries per window.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t perSender = 5;
    static constexpr std::size_t overall = 20;
    static constexpr std::chrono::seconds window{60};

    // Whether the sender may try a password now.
    bool allows(const std::string& sender, Clock::time_point now);

    // Records a wrong password.
    void failed(const std::string& sender, Clock::time_point now);

private:
    void forgetBefore(Clock::time_point limit) REQUIRES(mutex_);

    Mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> bySender_ GUARDED_BY(mutex_);
    std::deque<Clock::time_point> all_ GUARDED_BY(mutex_);
};

}  // namespace qel
