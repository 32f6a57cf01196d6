#include "LensAxis.h"

#include <climits>
#include <cmath>

#include "Command.h"
#include "CommandSink.h"
#include "Console.h"
#include "LensMotion.h"
#include "Logger.h"
#include "MutexLocker.h"
#include "StatusFlags.h"

namespace qel {

namespace {

// To the nearest integer, halves away from zero, saturated to the int range.
int roundToInt(double value) {
    const double rounded = std::round(value);
    if (!(rounded > INT_MIN)) {  // NaN included
        return rounded > 0 ? INT_MAX : INT_MIN;
    }
    if (rounded > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(rounded);
}

}  // namespace

LensAxis::LensAxis(Axis axis, CommandSink& sink, StatusFlags& flags, Logger& log)
    : sink_(sink),
      flags_(flags),
      log_(log),
      axis_(axis),
      name_(axis == Axis::zoom ? "zoom" : "focus"),
      plus_(CommandCatalogue::of(axis, LensRole::stepPlus)),
      minus_(CommandCatalogue::of(axis, LensRole::stepMinus)),
      reset_(CommandCatalogue::of(axis, LensRole::reset)) {
    // The coarsest minus step of the axis that the model has drives a reset
    // where the model has no reset command of its own.
    const CommandId zoomSteps[] = {CommandId::zoomMinus3, CommandId::zoomMinus2,
                                   CommandId::zoomMinus};
    const CommandId focusSteps[] = {CommandId::focusMinus3, CommandId::focusMinus2,
                                    CommandId::focusMinus};
    for (const CommandId step : axis == Axis::zoom ? zoomSteps : focusSteps) {
        if (sink_.defines(step)) {
            resetStep_ = step;
            break;
        }
    }
}

int LensAxis::clamp(long long value) const {
    if (value < min_) {
        return min_;
    }
    if (value < maxReduced_) {
        return static_cast<int>(value);
    }
    return maxReduced_;
}

int LensAxis::reduce(int max) const {
    if (reduceMax_ >= 1) {
        return roundToInt(static_cast<double>(max) * (100 - reduceMax_) / 100);
    }
    return static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(max) + reduceMax_));
}

void LensAxis::setMaxReduced(int max) {
    maxReduced_ = std::max(reduce(max), min_);
}

bool LensAxis::send(CommandId id, std::string* failure) {
    std::string fault;
    const bool sent = sink_.sendReporting(Command(id), fault);
    if (failure != nullptr) {
        *failure = fault;
    }
    return sent;
}

Outcome::Result LensAxis::sendFault(const std::string& failure, const std::string& what) {
    if (failure.empty()) {
        return {Outcome::Kind::dropped, "dropped command " + what + ": serial device offline"};
    }
    return {Outcome::Kind::failed, failure};
}

Outcome::Result LensAxis::handle(const Command& command, LensMotion& motion,
                                 const std::function<void()>& storeTravel) {
    if (!command.isValid() || command.info().axis != axis_) {
        return {};  // before reading an argument: others may carry decimals
    }
    Outcome::Result result;
    const bool hasArgument = !command.arguments().empty();
    // The catalogue admits only integers that fit for these commands.
    const int n = hasArgument ? std::stoi(command.arguments().front()) : 0;

    switch (command.info().role) {
        case LensRole::absolute:
            if (hasArgument) {
                double steps;
                {
                    MutexLocker lock(mutex_);
                    steps = static_cast<double>(maxReduced_) * (1.0 / 65536) * n;
                }
                result = moveToSteps(roundToInt(steps), motion);
            }
            break;
        case LensRole::absoluteSteps:
            if (hasArgument) {
                result = moveToSteps(n, motion);
            }
            break;
        case LensRole::stepPlus:
        case LensRole::stepMinus:
            result = step(command, motion);
            break;
        case LensRole::calibrationStart:
            result = startCalibration(motion);
            break;
        case LensRole::calibrationEnd:
            result = endCalibration(hasArgument && n > 0, n, motion, storeTravel);
            break;
        case LensRole::calibrationCancel:
            result = cancelCalibration(motion);
            break;
        case LensRole::setResetSteps:
            if (!hasArgument) {
                break;
            }
            if (const std::string fault = command.rangeFault(n); !fault.empty()) {
                log_.log(fault, true);
                result = {Outcome::Kind::refused, fault.substr(2)};  // without its "- "
            } else {
                MutexLocker lock(mutex_);
                resetSteps_ = n;
            }
            break;
        case LensRole::reset:
            reset(0, motion, &result);
            break;
        case LensRole::overridePosition: {
            MutexLocker lock(mutex_);
            if (!calibrating_ && min_ != maxReduced_ && hasArgument) {
                position_ = target_ = clamp(n);
                referenced_ = true;
            }
            break;
        }
        case LensRole::none:
            break;
    }
    settleWaiters();  // a target may have changed under a waiting move
    flags_.statusChanged();
    return result;
}

void LensAxis::awaitTarget(const Outcome& outcome) {
    if (!outcome) {
        return;
    }
    {
        MutexLocker lock(mutex_);
        stepFault_.reset();  // settled with the waiters of its move
        waiters_.push_back(Waiter{target_, outcome});
    }
    settleWaiters();
}

void LensAxis::settleWaiters() {
    std::vector<std::pair<Outcome, Outcome::Result>> settled;
    {
        MutexLocker lock(mutex_);
        if (waiters_.empty()) {
            return;
        }
        const bool pending = referenced_ && enabled_ && target_ != position_;
        const bool atRest = !resetting_ && !moving_ && !pending;
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            const bool reached = atRest && position_ == it->target && it->target == target_;
            if (!reached && it->target == target_ && !atRest) {
                ++it;
                continue;
            }
            Outcome::Result result;
            if (!reached) {
                if (stepFault_) {
                    result = *stepFault_;
                } else {
                    result.kind = Outcome::Kind::dropped;
                    result.reason = "absolute " + name_ + ": move to position " +
                                    std::to_string(it->target) + " cut short, " +
                                    (position_ == -1 ? std::string("position unknown")
                                                     : "at position " + std::to_string(position_));
                }
            }
            settled.emplace_back(it->outcome, result);
            it = waiters_.erase(it);
        }
    }
    for (const auto& [outcome, result] : settled) {
        if (result.kind == Outcome::Kind::dropped) {
            log_.log("- " + result.reason, true);
        }
        outcome.settle(result);
    }
}

// Referenced, a step moves the target, and the next round of moves takes
// it; otherwise it goes to the projector as it is, counted while calibrating.
Outcome::Result LensAxis::step(const Command& command, LensMotion& motion) {
    const bool plus = command.info().role == LensRole::stepPlus;
    {
        MutexLocker lock(mutex_);
        if (referenced_) {
            target_ = clamp(static_cast<long long>(target_) + (plus ? 1 : -1));
            return {};
        }
        if (calibrating_ && plus && position_ < INT_MAX) {
            ++position_;
        } else if (calibrating_ && !plus && position_ > min_) {
            --position_;
        }
    }
    Outcome::Result result;
    motion.carryOut(*this, [&] {
        std::string failure;
        if (isEnabled() && !sink_.sendReporting(command, failure)) {
            result = sendFault(failure, command.text());
        }
    });
    return result;
}

Outcome::Result LensAxis::startCalibration(LensMotion& motion) {
    std::string refusal;
    {
        // Counting starts at the end stop: without a reset there is none.
        MutexLocker lock(mutex_);
        if (!sink_.defines(reset_) && (!resetStep_ || resetSteps_ <= 0)) {
            refusal = !resetStep_ ? "no reset command" : "0 reset steps";
        }
    }
    if (!refusal.empty()) {
        const std::string text = name_ + " calibration refused: " + refusal;
        log_.log("- " + text, true);
        return {Outcome::Kind::refused, text};
    }
    log_.log("- entering " + name_ + " calibration mode", true);
    {
        MutexLocker lock(mutex_);
        calibrating_ = true;
        referenced_ = false;
    }
    Outcome::Result result;
    if (reset(0, motion, &result)) {
        MutexLocker lock(mutex_);
        min_ = position_;
        maxReduced_ = position_;
    }
    return result;
}

Outcome::Result LensAxis::endCalibration(bool explicitInput, int max, LensMotion& motion,
                                         const std::function<void()>& storeTravel) {
    int newMax = 0;
    std::string refusal;
    {
        MutexLocker lock(mutex_);
        // Without an explicit maximum the count becomes the travel; a stray
        // end would make a travel of wherever the lens is, or of nothing.
        if (explicitInput) {
            newMax = max;
        } else if (position_ == -1) {
            refusal = "position undefined";  // a maximum of -1 would reach the lens memory
        } else if (!calibrating_) {
            refusal = "not in calibration mode";
        } else if (position_ <= 0) {
            refusal = "new max would be 0";
        } else {
            newMax = position_;
        }
        if (refusal.empty()) {
            max_ = newMax;
            setMaxReduced(newMax);
            calibrating_ = false;
        }
    }
    if (!refusal.empty()) {
        const std::string text = name_ + " calibration end refused: " + refusal;
        log_.log("- " + text, true);
        return {Outcome::Kind::refused, text};
    }
    log_.log("- exiting " + name_ + " calibration mode, new max: " + std::to_string(newMax) +
                 " steps " + (explicitInput ? "(explicit input)" : "(determined by advancing)"),
             true);
    if (storeTravel) {
        storeTravel();
    }
    Outcome::Result result;
    reset(0, motion, &result);
    return result;
}

// The travel in use before the start comes back as it was; the lens memory
// file, never written by the start, keeps it too. The reset gives the
// position back.
Outcome::Result LensAxis::cancelCalibration(LensMotion& motion) {
    int kept = 0;
    {
        MutexLocker lock(mutex_);
        if (!calibrating_) {
            kept = -1;
        } else {
            calibrating_ = false;
            setMaxReduced(max_);
            kept = max_;
        }
    }
    if (kept < 0) {
        const std::string text = name_ + " calibration cancel refused: not in calibration mode";
        log_.log("- " + text, true);
        return {Outcome::Kind::refused, text};
    }
    log_.log(
        "- leaving " + name_ + " calibration mode, travel kept: " + std::to_string(kept) + " steps",
        true);
    Outcome::Result result;
    reset(0, motion, &result);
    return result;
}

Outcome::Result LensAxis::moveToSteps(int steps, LensMotion& motion) {
    {
        MutexLocker lock(mutex_);
        if (referenced_ || min_ == maxReduced_) {
            target_ = clamp(steps);
            return {};
        }
    }
    Outcome::Result result;
    reset(steps, motion, &result);
    return result;
}

bool LensAxis::reset(int afterReset, LensMotion& motion, Outcome::Result* why) {
    int steps;
    {
        MutexLocker lock(mutex_);
        resetTarget_ = clamp(afterReset);
        resetting_ = true;  // a move under way ends after its step
        steps = resetSteps_;
    }
    flags_.statusChanged();
    bool reached = false;
    Outcome::Result result;
    motion.carryOut(*this, [&] { reached = driveToEndStop(steps, result); });
    if (why != nullptr) {
        *why = result;
    }
    settleWaiters();
    flags_.statusChanged();
    return reached;
}

bool LensAxis::driveToEndStop(int steps, Outcome::Result& why) {
    if (!isEnabled()) {
        // A daemon that is ending starts no reset; the axis may already
        // have been left short of its end stop by the one before.
        MutexLocker lock(mutex_);
        resetting_ = false;
        forgetPositionLocked();
        why = {Outcome::Kind::dropped, name_ + " reset not done: the daemon stops"};
        return false;
    }
    bool sent = true;
    std::string failure;
    CommandId sending = reset_;
    if (sink_.defines(reset_)) {
        flags_.setHelo();
        sent = send(reset_, &failure);
    } else if (!resetStep_) {
        log_.log("  " + name_ + " reset not possible, no supported command?!", true);
        MutexLocker lock(mutex_);
        resetting_ = false;
        return true;
    } else if (steps <= 0) {
        // No step sent, no end stop reached: the count stays as it was.
        log_.log("  " + name_ + " reset not done, 0 reset steps", true);
        MutexLocker lock(mutex_);
        resetting_ = false;
        return true;
    } else {
        log_.log("- resetting absolute " + name_ + " (" + std::to_string(steps) + " fast steps)",
                 true);
        flags_.setHelo();
        sending = *resetStep_;
        for (int i = 0; i < steps && sent; ++i) {
            if (!isEnabled()) {
                // The daemon is ending: the rest of a long reset is not waited for.
                Console::line("  " + name_ + " reset stopped.");
                sent = false;
                failure = name_ + " reset stopped: the daemon stops";
                break;
            }
            sent = send(*resetStep_, &failure);
        }
        if (sent) {
            Console::line("  " + name_ + " reset done.");
        }
    }
    MutexLocker lock(mutex_);
    resetting_ = false;
    if (!sent) {
        // Somewhere between where it was and the end stop.
        forgetPositionLocked();
        why = sendFault(failure, CommandCatalogue::info(sending).name);
        return false;
    }
    target_ = resetTarget_;
    position_ = 0;
    if (!calibrating_ && min_ != maxReduced_) {
        referenced_ = true;
    }
    return true;
}

void LensAxis::prepareReset() {
    {
        MutexLocker lock(mutex_);
        resetTarget_ = 0;
        resetting_ = true;
    }
    flags_.setHelo();
    flags_.statusChanged();
}

bool LensAxis::isEnabled() const {
    MutexLocker lock(mutex_);
    return enabled_;
}

void LensAxis::stop() {
    {
        MutexLocker lock(mutex_);
        enabled_ = false;
    }
    settleWaiters();
}

void LensAxis::forgetPosition() {
    {
        MutexLocker lock(mutex_);
        forgetPositionLocked();
    }
    settleWaiters();
    flags_.statusChanged();
}

void LensAxis::forgetPositionLocked() {
    position_ = -1;
    target_ = -1;
    referenced_ = false;
    calibrating_ = false;
}

Outcome::Result LensAxis::moveToStored(int storedPosition, LensMotion& motion) {
    bool targetSet = false;
    {
        MutexLocker lock(mutex_);
        if (resetOnLoadMem_) {
            if (target_ == clamp(storedPosition)) {
                return {};
            }
        } else if (position_ != -1 && target_ != -1) {
            target_ = clamp(storedPosition);
            targetSet = true;
        }
    }
    if (targetSet) {
        settleWaiters();
        flags_.statusChanged();
        return {};
    }
    Outcome::Result result;
    reset(storedPosition, motion, &result);
    settleWaiters();
    return result;
}

LensAxis::Snapshot LensAxis::snapshot() const {
    MutexLocker lock(mutex_);
    Snapshot shot;
    shot.position = position_;
    shot.max = max_;
    shot.maxReduced = maxReduced_;
    shot.min = min_;
    shot.target = target_;
    shot.moving = moving_ || (referenced_ && enabled_ && !resetting_ && target_ != position_);
    shot.busy = moving_ || resetting_;
    shot.resetting = resetting_;
    shot.calibrating = calibrating_;
    return shot;
}

std::optional<LensAxis::Step> LensAxis::nextStep(int& announcedTarget) {
    const long long d = static_cast<long long>(target_) - position_;
    if (d == 0 || resetting_ || !referenced_) {
        return std::nullopt;
    }
    Step step;
    step.direction = d > 0 ? 1 : -1;
    position_ += step.direction;  // counted before the command goes out
    if (!moving_ || target_ != announcedTarget) {
        moving_ = true;
        announcedTarget = target_;
        step.announcement = "- absolute " + name_ + ": moving to position " +
                            std::to_string(target_) + "/" + std::to_string(maxReduced_) + " (" +
                            (d > 0 ? "+" : "") + std::to_string(d) + " steps)";
    }
    return step;
}

void LensAxis::runMove(LensMotion& motion) {
    runSteps(motion);
    settleWaiters();
    flags_.statusChanged();
}

void LensAxis::runSteps(LensMotion& motion) {
    std::optional<Step> step;
    int announcedTarget;
    {
        MutexLocker lock(mutex_);
        if (!enabled_) {
            moving_ = false;
        }
        if (!referenced_ || !enabled_) {
            return;
        }
        announcedTarget = target_;
        step = nextStep(announcedTarget);
        if (step) {
            stepFault_.reset();
        }
    }
    int direction = 0;
    while (step) {
        direction = step->direction;
        if (!step->announcement.empty()) {
            flags_.setHelo();
            log_.log(step->announcement, true);
        }
        const CommandId sending = direction > 0 ? plus_ : minus_;
        std::string failure;
        const bool sent = send(sending, &failure);
        flags_.statusChanged();  // counted before it went out
        // A motion of the other axis waits no longer than this step.
        motion.yieldTo(*this);
        MutexLocker lock(mutex_);
        if (!sent) {
            stepFault_ = sendFault(failure, CommandCatalogue::info(sending).name);
        }
        if (!sent && referenced_) {
            // The step's bytes were dropped: the lens stayed, and the move
            // ends rather than trying the line on every round.
            position_ -= direction;
            target_ = position_;
        }
        if (!enabled_ || !sent) {
            moving_ = false;
            return;
        }
        step = nextStep(announcedTarget);  // the target may have changed meanwhile
    }
    int lockInMode;
    bool atMax;
    bool atMin;
    {
        MutexLocker lock(mutex_);
        if (!referenced_ || resetting_ || !moving_ || lockInMode_ == 0) {
            moving_ = false;
            return;
        }
        lockInMode = lockInMode_;
        atMax = position_ == maxReduced_;
        atMin = position_ == min_;
    }
    log_.log("- absolute " + name_ + ": locking in (mode " + std::to_string(lockInMode) + ")",
             true);
    // Both steps in a row: no motion comes between them.
    lockIn(direction, lockInMode, atMax, atMin);
    MutexLocker lock(mutex_);
    moving_ = false;
}

bool LensAxis::hasPendingMove() const {
    MutexLocker lock(mutex_);
    return referenced_ && enabled_ && !resetting_ && target_ != position_;
}

void LensAxis::lockIn(int direction, int mode, bool atMax, bool atMin) {
    // P: plus then minus, M: minus then plus; the count stays as it is.
    const bool up = direction > 0;
    char pattern = 0;
    switch (mode) {
        case 1:
            pattern = up ? 'P' : 0;
            break;
        case 2:
            pattern = up ? 0 : 'M';
            break;
        case 3:
            pattern = 'P';
            break;
        case 4:
            pattern = 'M';
            break;
        case 5:
            pattern = up ? 'P' : 'M';
            break;
        case 6:
            pattern = up ? 'M' : 'P';
            break;
        default:
            break;
    }
    if (pattern == 'P' && !atMax) {
        send(plus_);
        send(minus_);
    } else if (pattern == 'M' && !atMin) {
        send(minus_);
        send(plus_);
    }
}

void LensAxis::setRange(int min, int max) {
    {
        MutexLocker lock(mutex_);
        min_ = min;
        max_ = max;
        setMaxReduced(max);
    }
    flags_.statusChanged();
}

void LensAxis::setParams(int reduceMax, bool resetOnLoadMem, int resetSteps, int lockInMode) {
    MutexLocker lock(mutex_);
    reduceMax_ = reduceMax;
    resetOnLoadMem_ = resetOnLoadMem;
    resetSteps_ = resetSteps;
    lockInMode_ = lockInMode;
}

std::string LensAxis::stateText() const {
    MutexLocker lock(mutex_);
    return stateTextLocked();
}

std::string LensAxis::stateText(bool& busy) const {
    MutexLocker lock(mutex_);
    busy = moving_ || resetting_;
    return stateTextLocked();
}

std::string LensAxis::stateTextLocked() const {
    if (resetting_) {
        return "resetting>" + std::to_string(resetTarget_);
    }
    if (position_ == -1) {
        return "undefined";
    }
    std::string text = std::to_string(position_);
    if (!calibrating_) {
        text += "/" + std::to_string(maxReduced_);
        if (target_ != position_) {
            text += ">" + std::to_string(target_);
        }
    }
    return text;
}

bool LensAxis::isBusy() const {
    MutexLocker lock(mutex_);
    return moving_ || resetting_;
}

int LensAxis::position() const {
    MutexLocker lock(mutex_);
    return position_;
}

bool LensAxis::isCalibrated() const {
    MutexLocker lock(mutex_);
    return min_ != maxReduced_;
}

int LensAxis::min() const {
    MutexLocker lock(mutex_);
    return min_;
}

int LensAxis::maxReduced() const {
    MutexLocker lock(mutex_);
    return maxReduced_;
}

int LensAxis::max() const {
    MutexLocker lock(mutex_);
    return max_;
}

int LensAxis::reduceMax() const {
    MutexLocker lock(mutex_);
    return reduceMax_;
}

std::string LensAxis::configKey(const std::string& key) const {
    if (key == "min" || key == "max" || key == "maxreduced" || key == "reducemaxparam") {
        return name_ + key;
    }
    return "abs" + name_ + "." + key;
}

}  // namespace qel
