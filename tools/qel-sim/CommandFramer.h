#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Cuts the bytes that arrive on the line into commands: a command ends with
// the terminator byte (kept in it) or, when none comes, once the line has
// been quiet for the gap after its last byte.
class CommandFramer {
public:
    using Clock = std::chrono::steady_clock;

    CommandFramer(std::optional<char> terminator, std::chrono::milliseconds gap);

    // Takes bytes that arrived at now; the commands they complete, in order.
    std::vector<std::string> add(const std::string& bytes, Clock::time_point now);

    // When the pending bytes become a command by the gap; nothing when no
    // bytes are pending.
    std::optional<Clock::time_point> deadline() const;

    // The pending bytes as a command once their deadline has passed at now.
    std::optional<std::string> expire(Clock::time_point now);

    // The pending bytes, whatever the time; empty when there are none.
    std::string flush();

private:
    std::optional<char> terminator_;
    std::chrono::milliseconds gap_;
    std::string pending_;
    Clock::time_point lastByte_{};
};

}  // namespace qel
