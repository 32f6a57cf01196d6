#include "SessionStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "MutexLocker.h"
#include "RandomBytes.h"

namespace qel {

std::string SessionStore::randomHex() {
    return RandomBytes::hex(32);
}

bool SessionStore::sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string SessionStore::create(bool authenticated, Clock::time_point now) {
    std::string id = randomHex();
    Entry entry{Session{randomHex(), authenticated}, now};
    MutexLocker lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = now - it->second.lastUse > idleLimit ? sessions_.erase(it) : std::next(it);
    }
    if (sessions_.size() >= maxSessions) {
        sessions_.erase(std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; }));
    }
    sessions_.emplace(id, std::move(entry));
    return id;
}

std::optional<SessionStore::Session> SessionStore::find(const std::string& id,
                                                        Clock::time_point now) {
    MutexLocker lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return std::nullopt;
    }
    if (now - it->second.lastUse > idleLimit) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.session;
}

void SessionStore::remove(const std::string& id) {
    MutexLocker lock(mutex_);
    sessions_.erase(id);
}

}  // namespace qel
