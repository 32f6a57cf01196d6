#include "LoginThrottle.h"

#include "MutexLocker.h"

namespace qel {

void LoginThrottle::forgetBefore(Clock::time_point limit) {
    while (!all_.empty() && all_.front() <= limit) {
        all_.pop_front();
    }
    for (auto it = bySender_.begin(); it != bySender_.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() <= limit) {
            times.pop_front();
        }
        it = times.empty() ? bySender_.erase(it) : std::next(it);
    }
}

bool LoginThrottle::allows(const std::string& sender, Clock::time_point now) {
    MutexLocker lock(mutex_);
    forgetBefore(now - window);
    if (all_.size() >= overall) {
        return false;
    }
    const auto it = bySender_.find(sender);
    return it == bySender_.end() || it->second.size() < perSender;
}

void LoginThrottle::failed(const std::string& sender, Clock::time_point now) {
    MutexLocker lock(mutex_);
    forgetBefore(now - window);
    all_.push_back(now);
    // Entries per sender are bounded by the overall limit, since a sender
    // only fails while allowed.
    bySender_[sender].push_back(now);
}

}  // namespace qel
