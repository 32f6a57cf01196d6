#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandCatalogue.h"
#include "Mutex.h"
#include "Outcome.h"

namespace qel {

class Command;
class CommandSink;
class LensMotion;
class Logger;
class StatusFlags;

// One motorised lens axis, zoom or focus. The projector reports no
// position, so the axis counts the single steps it sends from the end stop
// that a reset drives to; absolute moves, calibration and lock-in are built
// on that count.
//
// Commands arrive on the command thread, status replies read the state on
// the control channels' threads, and every byte the axis sends goes out on
// the lens motion's thread: the command thread hands a reset or a step to
// it and waits, moves to a target run there by themselves. One lock guards
// the state; it is never held while bytes go to the projector or a line is
// logged, so that a status reply is answered during a reset or a move.
class LensAxis {
public:
    // The most coarse steps a reset may send ("SETZORSTSTEPS", the
    // resetsteps keys): more would hold the command thread for hours.
    static constexpr int maxResetSteps =
        CommandCatalogue::info(CommandId::setZoomResetSteps).highest;

    LensAxis(Axis axis, CommandSink& sink, StatusFlags& flags, Logger& log);
    LensAxis(const LensAxis&) = delete;
    LensAxis& operator=(const LensAxis&) = delete;

    // Carries out a command of this axis, to its end: a reset or a step it
    // needs goes out on the motion's thread, a move to a target is left to
    // it. At the end of a calibration storeTravel runs after the new travel
    // is set and before the reset onto it. What became of it: refused with
    // the line logged, failed or dropped when a reset's bytes did not go
    // out, else ok (a move left to the motion's thread included).
    Outcome::Result handle(const Command& command, LensMotion& motion,
                           const std::function<void()>& storeTravel = {}) EXCLUDES(mutex_);

    // Settles the outcome once the axis is at rest: ok at the target it has
    // now, dropped (with a line) when the target changes or the move ends
    // short of it, failed when a step's bytes failed.
    void awaitTarget(const Outcome& outcome) EXCLUDES(mutex_);

    // Drives to the end stop; afterwards the position is 0 and the target
    // the clamped afterReset, which the next round of moves goes to. Without
    // a reset command, or with 0 reset steps, nothing is sent and the count
    // stays. When a command of the reset cannot be sent, the position
    // becomes undefined and the result is false.
    // Why a reset that was not done ended, in why (the log's text).
    bool reset(int afterReset, LensMotion& motion, Outcome::Result* why = nullptr) EXCLUDES(mutex_);

    // Shows the axis as resetting before its reset runs.
    void prepareReset() EXCLUDES(mutex_);

    // Goes to a position read from a lens memory slot; not ok when the
    // reset it needs was not done.
    Outcome::Result moveToStored(int storedPosition, LensMotion& motion) EXCLUDES(mutex_);

    // On the motion's thread: carries out a pending absolute move, one step
    // command per step, then the lock-in.
    void runMove(LensMotion& motion) EXCLUDES(mutex_);

    // What a status report shows of the axis, read at one moment; -1 for
    // what is unknown.
    struct Snapshot {
        int position = -1;
        int max = -1;
        int maxReduced = -1;
        int min = -1;
        int target = -1;
        bool moving = false;  // a move pending or under way
        bool busy = false;    // moving or resetting, as the status line's BUSY
        bool resetting = false;
        bool calibrating = false;
    };
    Snapshot snapshot() const EXCLUDES(mutex_);

    // Whether runMove has a move to carry out.
    bool hasPendingMove() const EXCLUDES(mutex_);

    // Disables the axis for good: a move or a reset in progress ends after
    // its step, and nothing more is sent.
    void stop() EXCLUDES(mutex_);

    // The lens may have moved, or steps been lost, without the count: the
    // position becomes undefined and the axis unreferenced, as after a
    // start; a move or calibration in progress ends. The range stays.
    void forgetPosition() EXCLUDES(mutex_);

    void setRange(int min, int max) EXCLUDES(mutex_);
    void setParams(int reduceMax, bool resetOnLoadMem, int resetSteps, int lockInMode)
        EXCLUDES(mutex_);

    // "resetting>0", "undefined", "1200/5000", "1200/5000>3000" or, while
    // calibrating, the bare count.
    std::string stateText() const EXCLUDES(mutex_);
    bool isBusy() const EXCLUDES(mutex_);
    // Both at one moment, so that a reply's busy state matches its axis parts.
    std::string stateText(bool& busy) const EXCLUDES(mutex_);

    const std::string& name() const { return name_; }
    int position() const EXCLUDES(mutex_);
    // Whether the axis has a usable travel, which positions are steps of.
    bool isCalibrated() const EXCLUDES(mutex_);
    int min() const EXCLUDES(mutex_);
    int maxReduced() const EXCLUDES(mutex_);
    int max() const EXCLUDES(mutex_);
    int reduceMax() const EXCLUDES(mutex_);

    // "zoommin" for the lens memory keys min, max, maxreduced and
    // reducemaxparam; "abszoom.resetsteps" for any other key.
    std::string configKey(const std::string& key) const;

private:
    // One step of a move: its direction, and the line that announces a new
    // target, if it does.
    struct Step {
        int direction = 0;
        std::string announcement;
    };

    // The next step towards the target, counted already; none at the
    // target, during a reset or without a reference.
    std::optional<Step> nextStep(int& announcedTarget) REQUIRES(mutex_);
    std::string stateTextLocked() const REQUIRES(mutex_);
    int clamp(long long value) const REQUIRES(mutex_);
    int reduce(int max) const REQUIRES(mutex_);
    void setMaxReduced(int max) REQUIRES(mutex_);
    Outcome::Result moveToSteps(int steps, LensMotion& motion) EXCLUDES(mutex_);
    Outcome::Result step(const Command& command, LensMotion& motion) EXCLUDES(mutex_);
    Outcome::Result startCalibration(LensMotion& motion) EXCLUDES(mutex_);
    Outcome::Result endCalibration(bool explicitInput, int max, LensMotion& motion,
                                   const std::function<void()>& storeTravel) EXCLUDES(mutex_);
    Outcome::Result cancelCalibration(LensMotion& motion) EXCLUDES(mutex_);
    // On the motion's thread: the reset's commands. False when one could
    // not be sent, and why.
    bool driveToEndStop(int steps, Outcome::Result& why) EXCLUDES(mutex_);
    void runSteps(LensMotion& motion) EXCLUDES(mutex_);
    // Settles the waiting outcomes whose end has come, after the lock.
    void settleWaiters() EXCLUDES(mutex_);
    // The result of a send that failed: its failure text, or offline.
    static Outcome::Result sendFault(const std::string& failure, const std::string& what);
    // The pattern for the mode after a move in the direction, unless it
    // would leave the travel at maxReduced (atMax) or min (atMin).
    void lockIn(int direction, int mode, bool atMax, bool atMin);
    // False when the line failed; the log's text of the failure in failure.
    bool send(CommandId id, std::string* failure = nullptr);
    void forgetPositionLocked() REQUIRES(mutex_);
    bool isEnabled() const EXCLUDES(mutex_);

    CommandSink& sink_;
    StatusFlags& flags_;
    Logger& log_;
    const Axis axis_;
    const std::string name_;
    const CommandId plus_;
    const CommandId minus_;
    const CommandId reset_;
    std::optional<CommandId> resetStep_;  // the coarse step of a reset; set once by the constructor

    mutable Mutex mutex_;
    int position_ GUARDED_BY(mutex_) = -1;
    int target_ GUARDED_BY(mutex_) = -1;
    int min_ GUARDED_BY(mutex_) = -1;
    int maxReduced_ GUARDED_BY(mutex_) = -1;
    int max_ GUARDED_BY(mutex_) = -1;
    int resetTarget_ GUARDED_BY(mutex_) = 0;
    int reduceMax_ GUARDED_BY(mutex_) = 0;
    bool resetOnLoadMem_ GUARDED_BY(mutex_) = true;
    int resetSteps_ GUARDED_BY(mutex_) = 50;
    int lockInMode_ GUARDED_BY(mutex_) = 0;
    bool calibrating_ GUARDED_BY(mutex_) = false;
    bool referenced_ GUARDED_BY(mutex_) = false;
    bool resetting_ GUARDED_BY(mutex_) = false;
    bool moving_ GUARDED_BY(mutex_) = false;
    bool enabled_ GUARDED_BY(mutex_) = true;
    // Outcomes of moves waiting for the axis to come to rest at their target.
    struct Waiter {
        int target;
        Outcome outcome;
    };
    std::vector<Waiter> waiters_ GUARDED_BY(mutex_);
    // Why the last move's step failed; cleared by the next move's first step.
    std::optional<Outcome::Result> stepFault_ GUARDED_BY(mutex_);
};

}  // namespace qel
