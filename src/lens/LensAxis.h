#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CommandCatalogue.h"
#include "Mutex.h"

namespace qel {

class Command;
class CommandSink;

// One motorised lens axis, zoom or focus. The projector
// reports no position, so the axis counts the single steps it sends from the
// end stop that a reset drives to; absolute moves, calibration and lock-in
// are built on that count.
//
// Commands arrive on the command thread, moves are carried out by tick() on
// the lens clock's thread and status replies read the state on the control
// channel's threads. One lock guards the state; it is never held while bytes
// go to the projector or while the calibration callback runs, so that a
// status reply is answered during a reset or a move, and so that the lens
// memory can read both axes from the callback.
class LensAxis {
public:
    // The most coarse steps a reset may send ("SETZORSTSTEPS", the
    // resetsteps keys): more would hold the command thread for hours.
    static constexpr int maxResetSteps =
        CommandCatalogue::info(CommandId::setZoomResetSteps).highest;

    LensAxis(Axis axis, CommandSink& sink);
    virtual ~LensAxis() = default;
    LensAxis(const LensAxis&) = delete;
    LensAxis& operator=(const LensAxis&) = delete;

    // Takes the command if it is one of this axis' and returns true.
    bool handle(const Command& command) EXCLUDES(mutex_);

    // Carries out a pending absolute move, one step command per step.
    void tick() EXCLUDES(mutex_);

    // Whether tick has a move to carry out.
    bool hasPendingMove() const EXCLUDES(mutex_);

    // Drives to the end stop; afterwards the position is 0 and the target
    // the clamped afterReset, which the next tick moves to. Without a reset
    // command, or with 0 reset steps, nothing is sent and the count stays.
    // When a command of the reset cannot be sent, the position becomes
    // undefined and the result is false.
    bool reset(int afterReset) EXCLUDES(mutex_);

    // Shows the axis as resetting before its reset runs.
    void prepareReset() EXCLUDES(mutex_);

    // Disables the axis for good: a move or a reset in progress ends after
    // its step.
    void stop() EXCLUDES(mutex_);

    // The lens may have moved, or steps been lost, without the count: the
    // position becomes undefined and the axis unreferenced, as after a
    // start; a move or calibration in progress ends. The range stays.
    void forgetPosition() EXCLUDES(mutex_);

    // Goes to a position read from a lens memory slot.
    void moveToStored(int storedPosition) EXCLUDES(mutex_);

    void setRange(int min, int max) EXCLUDES(mutex_);
    void setParams(int reduceMax, bool resetOnLoadMem, int resetSteps, int lockInMode)
        EXCLUDES(mutex_);
    void setOnCalibrated(std::function<void()> callback) EXCLUDES(mutex_);

    // "resetting>0", "undefined", "1200/5000", "1200/5000>3000" or, while
    // calibrating, the bare count.
    std::string stateText() const EXCLUDES(mutex_);
    bool isBusy() const EXCLUDES(mutex_);
    // Both at one moment, so that a reply's busy state matches its axis parts.
    std::string stateText(bool& busy) const EXCLUDES(mutex_);

    const std::string& getName() const { return name_; }
    int getPosition() const EXCLUDES(mutex_);
    int getMin() const EXCLUDES(mutex_);
    int getMaxReduced() const EXCLUDES(mutex_);
    int getMax() const EXCLUDES(mutex_);
    int getReduceMax() const EXCLUDES(mutex_);

    // "zoommin" for the lens memory keys min, max, maxreduced and
    // reducemaxparam; "abszoom.resetsteps" for any other key.
    std::string configKey(const std::string& key) const;

private:
    std::string stateTextLocked() const REQUIRES(mutex_);
    int clamp(long long value) const REQUIRES(mutex_);
    int reduce(int max) const REQUIRES(mutex_);
    void setMaxReduced(int max) REQUIRES(mutex_);
    void moveToSteps(int steps) EXCLUDES(mutex_);
    // The pattern for the mode after a move in the direction, unless it
    // would leave the travel at maxReduced (atMax) or min (atMin).
    void lockIn(int direction, int mode, bool atMax, bool atMin) REQUIRES(stepMutex_)
        EXCLUDES(mutex_);
    void startCalibration() EXCLUDES(mutex_);
    void endCalibration(bool explicitInput, int max) EXCLUDES(mutex_);
    // False when the line failed.
    bool send(CommandId id) EXCLUDES(mutex_);
    void forgetPositionLocked() REQUIRES(mutex_);
    bool isEnabled() const EXCLUDES(mutex_);

    CommandSink& sink_;
    const Axis axis_;
    const std::string name_;
    const CommandId plus_;
    const CommandId minus_;
    const CommandId reset_;
    std::optional<CommandId> resetStep_;  // the coarse step of a reset; set once by the constructor

    // Held by tick from a step's count until its command has gone out, and
    // over a lock-in's two steps; a reset waits for it, so that its commands
    // never overtake a step counted before it. Taken only with mutex_ held
    // or with no lock at all.
    Mutex stepMutex_;
    mutable Mutex mutex_;
    std::function<void()> onCalibrated_ GUARDED_BY(mutex_);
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
};

}  // namespace qel
