#include "RecentCommands.h"

#include "MutexLocker.h"

namespace qel {

RecentCommands::Seen RecentCommands::admit(const std::string& id, std::string& result) {
    MutexLocker lock(mutex_);
    const auto it = entries_.find(id);
    if (it != entries_.end()) {
        if (!it->second.done) {
            return Seen::pending;
        }
        result = it->second.result;
        return Seen::done;
    }
    if (order_.size() >= capacity_) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
    entries_.emplace(id, Entry{});
    order_.push_back(id);
    return Seen::fresh;
}

void RecentCommands::finish(const std::string& id, const std::string& result) {
    MutexLocker lock(mutex_);
    const auto it = entries_.find(id);
    if (it != entries_.end()) {
        it->second.done = true;
        it->second.result = result;
    }
}

}  // namespace qel
