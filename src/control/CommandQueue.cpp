#include "CommandQueue.h"

#include <optional>

#include "CommandExecutor.h"
#include "Console.h"
#include "Logger.h"
#include "MutexLocker.h"

namespace qel {

CommandQueue::CommandQueue(CommandExecutor* executor, Logger& log)
    : executor_(executor), log_(log) {}

CommandQueue::~CommandQueue() = default;

void CommandQueue::start() {
    thread_.start("qel-queue", [this] { run(); });
}

void CommandQueue::setRestartCallback(std::function<void()> callback) {
    restartCallback_ = std::move(callback);
}

void CommandQueue::setEndCallback(std::function<void()> callback) {
    endCallback_ = std::move(callback);
}

std::size_t CommandQueue::dropAndQuit(const std::function<void()>& stopExecuting) {
    Command quit(CommandId::quit);
    // Set before the stop, so that no command starts on a stopped projector
    // control; those the thread takes meanwhile are counted as dropped.
    quitRequested_ = true;
    if (stopExecuting) {
        stopExecuting();
    }
    std::size_t dropped;
    {
        MutexLocker lock(mutex_);
        dropped = skipped_ + queue_.size();
        queue_.clear();
        queue_.push_back(std::move(quit));
        stopComing(CommandId::quit);
    }
    condition_.notifyOne();  // the queue thread is the only waiter
    return dropped;
}

void CommandQueue::stopComing(CommandId stop) {
    stopPending_ = stop == CommandId::restart ? "restart pending" : "quit pending";
}

void CommandQueue::logStopPendingDrop(const Command& command, const std::string& reason) {
    log_.refuse("[CMDQ] ", "- dropped command " + command.text() + ": " + reason);
}

CommandQueue::Pushed CommandQueue::push(Command command) {
    Pushed pushed = Pushed::full;
    std::string report;
    std::string stopReason;
    {
        MutexLocker lock(mutex_);
        stopReason = stopPending_;
        if (!stopReason.empty()) {
            pushed = Pushed::stopPending;
        } else if (queue_.size() < capacity) {
            if (command.info().endsReceiving) {
                stopComing(command.id());
            }
            queue_.push_back(std::move(command));
            pushed = Pushed::queued;
            report = dropReport(nullptr);
        } else {
            report = dropReport(&command);
        }
    }
    if (pushed == Pushed::queued) {
        // Woken after the unlock, the queue thread finds the lock free at once.
        condition_.notifyOne();  // the queue thread is the only waiter
    }
    if (pushed == Pushed::stopPending) {
        logStopPendingDrop(command, stopReason);
    }
    logDrops(report);
    return pushed;
}

bool CommandQueue::dropIfStopPending(const Command& command) {
    std::string reason;
    {
        MutexLocker lock(mutex_);
        reason = stopPending_;
    }
    if (reason.empty()) {
        return false;
    }
    logStopPendingDrop(command, reason);
    return true;
}

std::size_t CommandQueue::discarded() const {
    MutexLocker lock(mutex_);
    return skipped_ + queue_.size();
}

std::size_t CommandQueue::waiting() const {
    MutexLocker lock(mutex_);
    return queue_.size();
}

std::string CommandQueue::dropReport(const Command* dropped) {
    if (!dropped && unloggedDrops_ == 0) {
        return {};  // the common case, without a look at the clock
    }
    const auto now = Clock::now();
    const bool due = !dropLogged_ || now - lastDropLine_ >= std::chrono::seconds(1);
    if (!due) {
        unloggedDrops_ += dropped ? 1 : 0;
        return {};
    }
    std::string report;
    if (unloggedDrops_ > 0) {
        report = "- queue full, " + std::to_string(unloggedDrops_) + " more commands dropped";
        unloggedDrops_ = 0;
        lastDropLine_ = now;
        dropLogged_ = true;
    }
    if (dropped) {
        report +=
            (report.empty() ? "" : "\n") + ("- queue full, dropped command " + dropped->text());
        lastDropLine_ = now;
        dropLogged_ = true;
    }
    return report;
}

void CommandQueue::logDrops(const std::string& report) {
    std::size_t from = 0;
    while (from < report.size()) {
        auto end = report.find('\n', from);
        if (end == std::string::npos) {
            end = report.size();
        }
        log_.echo("[CMDQ] ", report.substr(from, end - from));
        from = end + 1;
    }
}

void CommandQueue::run() {
    if (executor_ == nullptr) {
        log_.echo("[CMDQ] ", "running in dumb mode (no valid projector)");
    }
    Console::line("[CMDQ] start");
    while (running_) {
        std::optional<Command> command;
        std::string report;
        bool skip = false;
        {
            MutexLocker lock(mutex_);
            condition_.wait(mutex_, [this]() REQUIRES(mutex_) { return !queue_.empty(); });
            command.emplace(std::move(queue_.front()));
            queue_.pop_front();
            report = dropReport(nullptr);  // the count of a burst that ended
            if (quitRequested_ && !command->is(CommandId::quit)) {
                ++skipped_;
                skip = true;
            }
        }
        logDrops(report);
        if (skip) {
            continue;
        }
        // Shown once the command's bytes are on their way, or before
        // anything else it prints: the port never waits for the console.
        Console::deferLine("[CMDQ] executing cmd: " + command->text() + " (rcvd from ctrlchan)");
        execute(*command);
        Console::flushDeferred();
    }
    // A burst's count waits for a later push or take; at the end there is none.
    std::string report;
    {
        MutexLocker lock(mutex_);
        if (unloggedDrops_ > 0) {
            report = "- queue full, " + std::to_string(unloggedDrops_) + " more commands dropped";
            unloggedDrops_ = 0;
        }
    }
    logDrops(report);
    Console::line("[CMDQ] stop.");
    if (endCallback_) {
        endCallback_();
    }
}

void CommandQueue::execute(const Command& command) {
    if (executor_ != nullptr) {
        // One command's failure must not end the daemon: it is reported and
        // the next command runs.
        try {
            executor_->execute(command);
        } catch (const std::exception& error) {
            log_.echo("[CMDQ] ", "- " + command.text() + " failed: " + error.what());
        }
    }
    if (command.is(CommandId::restart)) {
        if (restartCallback_) {
            restartCallback_();
        }
        running_ = false;
    } else if (command.is(CommandId::quit)) {
        running_ = false;
    }
}

}  // namespace qel
