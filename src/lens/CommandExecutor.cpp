#include "CommandExecutor.h"

#include <cstdlib>
#include <stdexcept>

#include "Command.h"
#include "CommandSink.h"
#include "Console.h"
#include "LensAxis.h"
#include "LensMemory.h"
#include "Logger.h"
#include "MainConfig.h"
#include "MutexLocker.h"

namespace qel {

CommandExecutor::CommandExecutor(CommandSink& sink, const MainConfig& mainConfig,
                                 const std::string& lensMemoryPath)
    : sink_(sink),
      zoom_(std::make_shared<LensAxis>(Axis::zoom, sink_)),
      focus_(std::make_shared<LensAxis>(Axis::focus, sink_)) {
    const std::string path =
        lensMemoryPath.empty() ? mainConfig.getLensMemoryFile() : lensMemoryPath;
    lensMemory_ = std::make_shared<LensMemory>(path, mainConfig, axes());
}

CommandExecutor::~CommandExecutor() {
    stop();
    thread_.join();
}

void CommandExecutor::start() {
    thread_.start("qel-lens", [this] { run(); });
}

void CommandExecutor::run() {
    Console::line("[PROJCTRL] start");
    for (;;) {
        {
            MutexLocker lock(clockMutex_);
            clock_.wait(clockMutex_, [this]() REQUIRES(clockMutex_) { return !running_ || work_; });
            if (!running_) {
                break;
            }
            work_ = false;
        }
        zoom_->tick();
        focus_->tick();
    }
    Console::line("[PROJCTRL] stop.");
    alive_ = false;
}

void CommandExecutor::lineLost() {
    zoom_->forgetPosition();
    focus_->forgetPosition();
}

void CommandExecutor::stop() {
    {
        MutexLocker lock(clockMutex_);
        running_ = false;
    }
    clock_.notifyOne();  // the clock is the only waiter
    zoom_->stop();
    focus_->stop();
}

void CommandExecutor::wakeClockForMoves() {
    if (!zoom_->hasPendingMove() && !focus_->hasPendingMove()) {
        return;  // most commands: the clock sleeps on
    }
    {
        MutexLocker lock(clockMutex_);
        work_ = true;
    }
    clock_.notifyOne();  // the clock is the only waiter
}

template <typename Action>
void CommandExecutor::writingLensMemory(Action action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        Logger::log(std::string("- ") + error.what(), true);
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
    // Every target change comes through here.
    try {
        dispatch(command);
    } catch (...) {
        wakeClockForMoves();
        throw;
    }
    wakeClockForMoves();
}

void CommandExecutor::dispatch(const Command& command) {
    // Nothing waits for the device: a shutter command carried out minutes
    // later would be wrong.
    if (sink_.isOffline() && sendsBytes(command)) {
        Logger::log("- dropped command " + command.text() + ": serial device offline", true);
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
                Logger::log(fault, true);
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
            writingLensMemory([&] { lensMemory_->clearSlots(); });
            break;
        case CommandId::saveMemory:
            if (hasArgument) {
                writingLensMemory([&] { lensMemory_->saveSlot(n()); });
            }
            break;
        case CommandId::loadMemory:
            if (hasArgument) {
                loadSlot(n());
            }
            break;
        case CommandId::lensReset:
            zoom_->prepareReset();
            focus_->prepareReset();
            zoom_->reset(0);
            focus_->reset(0);
            break;
        default:
            switch (command.info().performer) {
                case Performer::lens:
                    (command.info().axis == Axis::zoom ? zoom_ : focus_)->handle(command);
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
    if (!lensMemory_->hasSlot(slot)) {
        Logger::log("- could not load memory slot " + std::to_string(slot) + ", no position data",
                    true);
        return;
    }
    const auto [focusPosition, zoomPosition] = lensMemory_->getSlot(slot);
    zoom_->moveToStored(zoomPosition);
    focus_->moveToStored(focusPosition);
}

}  // namespace qel
