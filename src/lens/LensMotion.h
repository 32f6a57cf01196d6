#pragma once

#include <atomic>
#include <functional>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

namespace qel {

class LensAxis;

// The one thread that moves the lens axes, "qel-lens": whatever asks for a
// motion (an absolute move, a reset, a calibration step, a lock-in), its
// bytes go out from here, one step after the other. It sleeps until a
// command hands it a motion, or leaves an axis with a pending move, and
// sleeps again when it is done.
//
// The command thread hands over a motion and waits for its end, so that a
// command is carried out to its end before the next and a reset never
// overtakes a step counted before it. A motion handed over while an axis
// moves waits for that move's current step only: the move goes on after it.
class LensMotion {
public:
    // What a round of moves does: every axis' pending move, in order.
    explicit LensMotion(std::function<void()> moves);
    ~LensMotion();
    LensMotion(const LensMotion&) = delete;
    LensMotion& operator=(const LensMotion&) = delete;

    void start();

    // Ends the thread after the step under way, or at once when it sleeps.
    void stop() EXCLUDES(mutex_);
    void join() { thread_.join(); }

    // False once the thread has ended.
    bool isRunning() const { return alive_; }

    // Carries out the motion of an axis on the thread and returns at its
    // end. Before the thread runs and after it has ended the caller carries
    // it out itself: there is no other mover then (and a stopped axis sends
    // nothing).
    void carryOut(const LensAxis& axis, const std::function<void()>& motion) EXCLUDES(mutex_);

    // A target changed: a round of moves is due.
    void wake() EXCLUDES(mutex_);

    // Between two steps of the moving axis: carries out a motion that a
    // command handed over for another axis meanwhile. A motion of the moving
    // axis itself ends its move first.
    void yieldTo(const LensAxis& moving) EXCLUDES(mutex_);

private:
    struct Request {
        const LensAxis* axis;
        const std::function<void()>* motion;
    };

    void run() EXCLUDES(mutex_);
    // Carries out the waiting request, if any, and tells its waiter.
    void serve(Request request) EXCLUDES(mutex_);

    const std::function<void()> moves_;
    Mutex mutex_;
    ConditionVariable work_;  // the thread waits on it
    ConditionVariable done_;  // the command thread waits on it
    bool running_ GUARDED_BY(mutex_) = false;
    // A move may be pending: set by the command thread, taken by the thread
    // before a round, so that a move set during a round is not missed.
    bool movesDue_ GUARDED_BY(mutex_) = false;
    Request request_ GUARDED_BY(mutex_){nullptr, nullptr};
    bool requestDone_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> alive_{false};
    Thread thread_;  // last: the thread uses the members above
};

}  // namespace qel
