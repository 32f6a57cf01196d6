#include "RequestDeadlines.h"

namespace qel {

void RequestDeadlines::arm(int fd, Clock::time_point now) {
    disarm(fd);
    byFd_[fd] = now + limit_;
    byTime_.emplace(now + limit_, fd);
}

void RequestDeadlines::disarm(int fd) {
    const auto it = byFd_.find(fd);
    if (it != byFd_.end()) {
        byTime_.erase({it->second, fd});
        byFd_.erase(it);
    }
}

std::optional<RequestDeadlines::Clock::time_point> RequestDeadlines::next() const {
    if (byTime_.empty()) {
        return std::nullopt;
    }
    return byTime_.begin()->first;
}

std::vector<int> RequestDeadlines::expire(Clock::time_point now) {
    std::vector<int> late;
    while (!byTime_.empty() && byTime_.begin()->first <= now) {
        const int fd = byTime_.begin()->second;
        byTime_.erase(byTime_.begin());
        byFd_.erase(fd);
        late.push_back(fd);
    }
    return late;
}

}  // namespace qel
