#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Mutex.h"

namespace qel {

// std::condition_variable waiting on a Mutex. Unlike
// std::condition_variable_any it takes no lock of its own on every wait and
// notify, which costs a contended hand-off two more futex calls.
class ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Waits until ready() holds; the caller holds the mutex, which is given
    // up while waiting and held again when this returns.
    template <typename Predicate>
    void wait(Mutex& mutex, Predicate ready) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
        condition_.wait(lock, ready);
        lock.release();  // still held: the caller's lock, not this one's
    }

    // Waits until ready() holds or the deadline passes; what ready() gives then.
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate ready) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
        const bool result = condition_.wait_until(lock, deadline, ready);
        lock.release();
        return result;
    }

    void notifyOne() { condition_.notify_one(); }
    void notifyAll() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

}  // namespace qel
