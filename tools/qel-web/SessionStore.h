#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// The browser sessions: a random identifier (the cookie) for each, with its
// own random token that every state-changing request must carry, and
// whether it has logged in. Sessions unused for idleLimit end; past
// maxSessions the least recently used one ends.
class SessionStore {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t maxSessions = 64;
    static constexpr std::chrono::hours idleLimit{12};

    struct Session {
        std::string token;
        bool authenticated = false;
    };

    // A new session; its identifier.
    std::string create(bool authenticated, Clock::time_point now);

    // The live session with that identifier (its use recorded), if any.
    std::optional<Session> find(const std::string& id, Clock::time_point now);

    void remove(const std::string& id);

    // 32 random bytes from the kernel as 64 hex digits. Raises
    // std::runtime_error when the kernel gives none.
    static std::string randomHex();

    // Equal texts, compared in a time that does not depend on where they differ.
    static bool sameText(const std::string& a, const std::string& b);

private:
    struct Entry {
        Session session;
        Clock::time_point lastUse;
    };

    Mutex mutex_;
    std::map<std::string, Entry> sessions_ GUARDED_BY(mutex_);
};

}  // namespace qel
