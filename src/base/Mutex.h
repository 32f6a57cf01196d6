#pragma once

#include <mutex>

#include "ThreadAnnotations.h"

namespace qel {

// std::mutex with the capability annotation, so that clang can check that
// members marked GUARDED_BY are only touched with the lock held.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Raises std::system_error when the lock cannot be taken.
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class ConditionVariable;
    std::mutex mutex_;
};

}  // namespace qel
