#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace qel {

// When each connection that waits for a request must have it whole, headers
// and body: the limit counts from the connection's start or from the end of
// its previous answer, and does not restart when a byte arrives, so that a
// client sending one byte at a time is cut off as surely as a silent one.
// Connections are named by their descriptor. Not thread-safe: used by the
// HTTP loop alone.
class RequestDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    explicit RequestDeadlines(Clock::duration limit) : limit_(limit) {}

    // The connection waits for a request from now on.
    void arm(int fd, Clock::time_point now);

    // Its request has arrived, or it has closed.
    void disarm(int fd);

    // The earliest deadline, if any connection waits.
    std::optional<Clock::time_point> next() const;

    // The connections whose deadline has passed by now, no longer watched.
    std::vector<int> expire(Clock::time_point now);

private:
    const Clock::duration limit_;
    std::set<std::pair<Clock::time_point, int>> byTime_;
    std::map<int, Clock::time_point> byFd_;
};

}  // namespace qel
