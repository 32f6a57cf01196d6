#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "Mutex.h"

namespace qel {

// The client-chosen ids of the latest commands and, once known, the result
// each got: a message delivered twice (a QoS 1 redelivery) is carried out
// once, and the second delivery gets the first one's result. Holds the
// newest capacity ids. Called from any thread.
class RecentCommands {
public:
    static constexpr std::size_t defaultCapacity = 1024;

    enum class Seen { fresh, pending, done };

    explicit RecentCommands(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

    // Records a fresh id as pending; for one seen before, what became of it
    // (the result, when done).
    Seen admit(const std::string& id, std::string& result);

    // The result of a pending id; nothing for one no longer held.
    void finish(const std::string& id, const std::string& result);

private:
    struct Entry {
        bool done = false;
        std::string result;
    };
    const std::size_t capacity_;
    Mutex mutex_;
    std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
    std::deque<std::string> order_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace qel
