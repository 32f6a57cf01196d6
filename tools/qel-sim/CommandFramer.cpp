#include "CommandFramer.h"

#include <utility>

namespace qel {

CommandFramer::CommandFramer(std::optional<char> terminator, std::chrono::milliseconds gap)
    : terminator_(terminator), gap_(gap) {}

std::vector<std::string> CommandFramer::add(const std::string& bytes, Clock::time_point now) {
    std::vector<std::string> commands;
    if (bytes.empty()) {
        return commands;
    }
    pending_ += bytes;
    lastByte_ = now;
    if (terminator_) {
        std::size_t from = 0;
        for (auto end = pending_.find(*terminator_); end != std::string::npos;
             end = pending_.find(*terminator_, from)) {
            commands.push_back(pending_.substr(from, end + 1 - from));
            from = end + 1;
        }
        pending_.erase(0, from);
    }
    return commands;
}

std::optional<CommandFramer::Clock::time_point> CommandFramer::deadline() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return lastByte_ + gap_;
}

std::optional<std::string> CommandFramer::expire(Clock::time_point now) {
    const auto due = deadline();
    if (!due || now < *due) {
        return std::nullopt;
    }
    return flush();
}

std::string CommandFramer::flush() {
    return std::exchange(pending_, std::string());
}

}  // namespace qel
