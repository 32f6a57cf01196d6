#include "CommandExecutor.h"

#include <cstdlib>
#include <stdexcept>

#include "Command.h"
#include "CommandSink.h"
#include "Logger.h"
#include "MainConfig.h"

namespace qel {

CommandExecutor::CommandExecutor(CommandSink& sink, const MainConfig& mainConfig,
                                 StatusFlags& flags, Logger& log, const std::string& lensMemoryPath)
    : sink_(sink),
      log_(log),
      zoom_(Axis::zoom, sink, flags, log),
      focus_(Axis::focus, sink, flags, log),
      memory_(lensMemoryPath.empty() ? mainConfig.lensMemoryFile() : lensMemoryPath, mainConfig,
              zoom_, focus_, flags, log),
      motion_([this] { moves(); }) {}

CommandExecutor::~CommandExecutor() {
    stop();
    motion_.join();
}

void CommandExecutor::moves() {
    zoom_.runMove(motion_);
    focus_.runMove(motion_);
}

void CommandExecutor::lineLost() {
    zoom_.forgetPosition();
    focus_.forgetPosition();
}

void CommandExecutor::stop() {
    motion_.stop();
    zoom_.stop();
    focus_.stop();
}

template <typename Action>
Outcome::Result CommandExecutor::writingLensMemory(Action action) {
    try {
        return action();
    } catch (const std::runtime_error& error) {
        log_.log(std::string("- ") + error.what(), true);
        return {Outcome::Kind::failed, error.what()};
    }
}

Outcome::Result CommandExecutor::sendRaw(const std::string& hex) {
    // Pairs of hex digits, an odd last digit alone; each the low 8 bits of its value.
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        bytes += static_cast<char>(std::strtol(pair.c_str(), nullptr, 16) & 0xff);
    }
    std::string failure;
    if (sink_.sendRawReporting(bytes, failure)) {
        return {};
    }
    if (failure.empty()) {
        return {Outcome::Kind::dropped, "dropped command RAW: serial device offline"};
    }
    return {Outcome::Kind::failed, failure};
}

bool CommandExecutor::sendsBytes(const Command& command) const {
    const CommandInfo& info = command.info();
    return info.sendsBytes && (info.performer != Performer::projector || sink_.defines(info.id));
}

void CommandExecutor::execute(const Command& command, const Outcome& outcome) {
    // Every target change comes through here: the lens motion wakes for a
    // pending move once the command is done, also when it failed.
    std::optional<Outcome::Result> result;
    try {
        result = dispatch(command, outcome);
    } catch (...) {
        if (zoom_.hasPendingMove() || focus_.hasPendingMove()) {
            motion_.wake();
        }
        throw;
    }
    if (zoom_.hasPendingMove() || focus_.hasPendingMove()) {
        motion_.wake();
    }
    if (result) {
        outcome.settle(*result);
    }
}

std::string CommandExecutor::refusal(const Command& command, bool strict) const {
    const CommandInfo& info = command.info();
    if (info.performer == Performer::projector) {
        if (strict && !sink_.defines(info.id)) {
            return "the projector model has no such command";
        }
        return sink_.refusal(command);
    }
    // The daemon's own and the lens commands do without a missing argument,
    // but one who waits for the outcome is told.
    if (strict) {
        return command.missingArgument(info.minArguments);
    }
    return command.malformedArgument(info.maxArguments);
}

std::optional<Outcome::Result> CommandExecutor::dispatch(const Command& command,
                                                         const Outcome& outcome) {
    // Bytes with a field missing or filled by the wrong word would set the
    // projector to what nobody asked for.
    std::string reason = refusal(command, false);
    if (reason.empty() && outcome) {
        reason = refusal(command, true);
    }
    if (!reason.empty()) {
        const std::string text = "refused command " + command.text() + ": " + reason;
        log_.log("- " + text, true);
        return Outcome::Result{Outcome::Kind::refused, text};
    }
    // Nothing waits for the device: a shutter command carried out minutes
    // later would be wrong.
    if (sink_.isOffline() && sendsBytes(command)) {
        const std::string text = "dropped command " + command.text() + ": serial device offline";
        log_.log("- " + text, true);
        return Outcome::Result{Outcome::Kind::dropped, text};
    }
    const auto& arguments = command.arguments();
    const bool hasArgument = !arguments.empty();
    const auto n = [&] { return std::stoi(arguments.front()); };

    Outcome::Result result;
    switch (command.id()) {
        case CommandId::quit:
        case CommandId::restart:
            stop();
            break;
        case CommandId::setDelay:
            if (!hasArgument) {
                break;
            }
            if (const std::string fault = command.rangeFault(n()); !fault.empty()) {
                log_.log(fault, true);
                result = {Outcome::Kind::refused, fault.substr(2)};  // without its "- "
            } else {
                sink_.setDelay(n());
            }
            break;
        case CommandId::raw:
            if (hasArgument) {
                result = sendRaw(arguments.front());
            }
            break;
        case CommandId::clearMemory:
            result = writingLensMemory([&] {
                memory_.clearSlots();
                return Outcome::Result{};
            });
            break;
        case CommandId::saveMemory:
            if (hasArgument) {
                result = writingLensMemory([&] {
                    const std::string refused = memory_.saveSlot(n());
                    return refused.empty() ? Outcome::Result{}
                                           : Outcome::Result{Outcome::Kind::refused, refused};
                });
            }
            break;
        case CommandId::loadMemory:
            if (hasArgument) {
                return loadSlot(n(), outcome);
            }
            break;
        case CommandId::lensReset: {
            zoom_.prepareReset();
            focus_.prepareReset();
            Outcome::Result zoomResult;
            zoom_.reset(0, motion_, &zoomResult);
            focus_.reset(0, motion_, &result);
            if (zoomResult.kind != Outcome::Kind::ok) {
                result = zoomResult;
            }
            break;
        }
        default:
            switch (command.info().performer) {
                case Performer::lens: {
                    // A calibration's end stores the new travel before the
                    // axis resets onto it; a lens memory that cannot be
                    // written does not keep it from the reset.
                    LensAxis& axis = command.info().axis == Axis::zoom ? zoom_ : focus_;
                    result = axis.handle(command, motion_, [this] {
                        try {
                            memory_.write();
                        } catch (const std::exception& error) {
                            log_.log(std::string("- ") + error.what(), true);
                        }
                    });
                    const LensRole role = command.info().role;
                    if (result.kind == Outcome::Kind::ok &&
                        (role == LensRole::absolute || role == LensRole::absoluteSteps ||
                         role == LensRole::stepPlus || role == LensRole::stepMinus)) {
                        // Answered once the axis is at rest at its target.
                        axis.awaitTarget(outcome);
                        return std::nullopt;
                    }
                    break;
                }
                case Performer::projector: {
                    std::string failure;
                    if (sink_.sendReporting(command, failure)) {
                        if (sink_.defines(command.id())) {
                            lastSent_.record(command);
                        }
                    } else {
                        result = failure.empty()
                                     ? Outcome::Result{Outcome::Kind::dropped,
                                                       "dropped command " + command.text() +
                                                           ": serial device offline"}
                                     : Outcome::Result{Outcome::Kind::failed, failure};
                    }
                    break;
                }
                case Performer::channel:
                case Performer::daemon:
                    break;  // answered by the control channel; the daemon's own are above
            }
            break;
    }
    return result;
}

std::optional<Outcome::Result> CommandExecutor::loadSlot(int slot, const Outcome& outcome) {
    if (!memory_.hasSlot(slot)) {
        const std::string text =
            "could not load memory slot " + std::to_string(slot) + ", no position data";
        log_.log("- " + text, true);
        return Outcome::Result{Outcome::Kind::refused, text};
    }
    const auto [focusPosition, zoomPosition] = memory_.slot(slot);
    const auto [zoomDone, focusDone] = Outcome::both(outcome);
    const Outcome::Result zoomResult = zoom_.moveToStored(zoomPosition, motion_);
    const Outcome::Result focusResult = focus_.moveToStored(focusPosition, motion_);
    // Settled before the parts go, whose drop would come first otherwise.
    for (const Outcome::Result* result : {&zoomResult, &focusResult}) {
        if (result->kind != Outcome::Kind::ok) {
            outcome.settle(*result);
            return std::nullopt;
        }
    }
    zoom_.awaitTarget(zoomDone);
    focus_.awaitTarget(focusDone);
    return std::nullopt;
}

}  // namespace qel
