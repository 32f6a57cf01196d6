#include "LoginThrottle.h"

#include <algorithm>

#include "MutexLocker.h"

namespace qel {

void LoginThrottle::forgetBefore(Clock::time_point limit) {
    for (auto it = bySender_.begin(); it != bySender_.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() <= limit) {
            times.pop_front();
        }
        it = times.empty() ? bySender_.erase(it) : std::next(it);
    }
}

bool LoginThrottle::claim(const std::string& sender, Clock::time_point now) {
    MutexLocker lock(mutex_);
    forgetBefore(now - window);
    auto& times = bySender_[sender];
    if (times.size() >= perSender) {
        return false;
    }
    // Kept in order even if a later claim came first.
    times.insert(std::upper_bound(times.begin(), times.end(), now), now);
    return true;
}

void LoginThrottle::release(const std::string& sender, Clock::time_point now) {
    MutexLocker lock(mutex_);
    const auto it = bySender_.find(sender);
    if (it == bySender_.end()) {
        return;
    }
    auto& times = it->second;
    const auto at = std::find(times.begin(), times.end(), now);
    if (at != times.end()) {
        times.erase(at);
    }
    if (times.empty()) {
        bySender_.erase(it);
    }
}

std::size_t LoginThrottle::recent(const std::string& sender, Clock::time_point now) {
    MutexLocker lock(mutex_);
    forgetBefore(now - window);
    const auto it = bySender_.find(sender);
    return it == bySender_.end() ? 0 : it->second.size();
}

}  // namespace qel
