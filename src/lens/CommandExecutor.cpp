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
void CommandExecutor::writingLensMemory(Action action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        log_.log(std::string("- ") + error.what(), true);
    }
}

void CommandExecutor::sendRaw(const std::string& hex) {
    // Pairs of hex digits, an odd last digit alone; each the low 8 bits of its value.
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        bytes += static_cast<char>(std::strtol(pair.c_str(), nullptr, 16) & 0xff);
    }
    sink_.sendRaw(bytes);
}

bool CommandExecutor::sendsBytes(const Command& command) const {
    const CommandInfo& info = command.info();
    return info.sendsBytes && (info.performer != Performer::projector || sink_.defines(info.id));
}

void CommandExecutor::execute(const Command& command) {
    // Every target change comes through here: the lens motion wakes for a
    // pending move once the command is done, also when it failed.
    try {
        dispatch(command);
    } catch (...) {
        if (zoom_.hasPendingMove() || focus_.hasPendingMove()) {
            motion_.wake();
        }
        throw;
    }
    if (zoom_.hasPendingMove() || focus_.hasPendingMove()) {
        motion_.wake();
    }
}

std::string CommandExecutor::refusal(const Command& command) const {
    const CommandInfo& info = command.info();
    if (info.performer == Performer::projector) {
        return sink_.refusal(command);
    }
    // The daemon's own and the lens commands do without a missing argument.
    return command.malformedArgument(info.maxArguments);
}

void CommandExecutor::dispatch(const Command& command) {
    // Bytes with a field missing or filled by the wrong word would set the
    // projector to what nobody asked for.
    if (const std::string reason = refusal(command); !reason.empty()) {
        log_.log("- refused command " + command.text() + ": " + reason, true);
        return;
    }
    // Nothing waits for the device: a shutter command carried out minutes
    // later would be wrong.
    if (sink_.isOffline() && sendsBytes(command)) {
        log_.log("- dropped command " + command.text() + ": serial device offline", true);
        return;
    }
    const auto& arguments = command.arguments();
    const bool hasArgument = !arguments.empty();
    const auto n = [&] { return std::stoi(arguments.front()); };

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
            } else {
                sink_.setDelay(n());
            }
            break;
        case CommandId::raw:
            if (hasArgument) {
                sendRaw(arguments.front());
            }
            break;
        case CommandId::clearMemory:
            writingLensMemory([&] { memory_.clearSlots(); });
            break;
        case CommandId::saveMemory:
            if (hasArgument) {
                writingLensMemory([&] { memory_.saveSlot(n()); });
            }
            break;
        case CommandId::loadMemory:
            if (hasArgument) {
                loadSlot(n());
            }
            break;
        case CommandId::lensReset:
            zoom_.prepareReset();
            focus_.prepareReset();
            zoom_.reset(0, motion_);
            focus_.reset(0, motion_);
            break;
        default:
            switch (command.info().performer) {
                case Performer::lens:
                    // A calibration's end stores the new travel before the
                    // axis resets onto it; a lens memory that cannot be
                    // written does not keep it from the reset.
                    (command.info().axis == Axis::zoom ? zoom_ : focus_)
                        .handle(command, motion_, [this] {
                            try {
                                memory_.write();
                            } catch (const std::exception& error) {
                                log_.log(std::string("- ") + error.what(), true);
                            }
                        });
                    break;
                case Performer::projector:
                    sink_.send(command);
                    break;
                case Performer::channel:
                case Performer::daemon:
                    break;  // answered by the control channel; the daemon's own are above
            }
            break;
    }
}

void CommandExecutor::loadSlot(int slot) {
    if (!memory_.hasSlot(slot)) {
        log_.log("- could not load memory slot " + std::to_string(slot) + ", no position data",
                 true);
        return;
    }
    const auto [focusPosition, zoomPosition] = memory_.slot(slot);
    zoom_.moveToStored(zoomPosition, motion_);
    focus_.moveToStored(focusPosition, motion_);
}

}  // namespace qel
