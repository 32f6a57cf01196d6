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
    std::deque<Entry> left;
    {
        MutexLocker lock(mutex_);
        dropped = skipped_ + queue_.size();
        left.swap(queue_);
        queue_.push_back(Entry{std::move(quit), {}});
        stopComing(CommandId::quit);
    }
    condition_.notifyOne();  // the queue thread is the only waiter
    for (const Entry& entry : left) {
        entry.outcome.settle(Outcome::Kind::dropped,
                             "dropped command " + entry.command.text() + ": quit pending");
    }
    return dropped;
}

void CommandQueue::stopComing(CommandId stop) {
    stopPending_ = stop == CommandId::restart ? "restart pending" : "quit pending";
}

void CommandQueue::logStopPendingDrop(const Command& command, const std::string& reason,
                                      const Outcome& outcome) {
    const std::string text = "dropped command " + command.text() + ": " + reason;
    log_.refuse("[CMDQ] ", "- " + text);
    outcome.settle(Outcome::Kind::dropped, text);
}

CommandQueue::Pushed CommandQueue::push(Command command, Outcome outcome) {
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
            queue_.push_back(Entry{std::move(command), std::move(outcome)});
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
        logStopPendingDrop(command, stopReason, outcome);
    }
    logDrops(report);
    if (pushed == Pushed::full) {
        outcome.settle(Outcome::Kind::dropped, "queue full, dropped command " + command.text());
    }
    return pushed;
}

bool CommandQueue::dropIfStopPending(const Command& command, const Outcome& outcome) {
    std::string reason;
    {
        MutexLocker lock(mutex_);
        reason = stopPending_;
    }
    if (reason.empty()) {
        return false;
    }
    logStopPendingDrop(command, reason, outcome);
    return true;
}

std::string CommandQueue::executing() const {
    MutexLocker lock(mutex_);
    return executing_;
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
        std::optional<Entry> entry;
        std::string report;
        bool skip = false;
        {
            MutexLocker lock(mutex_);
            condition_.wait(mutex_, [this]() REQUIRES(mutex_) { return !queue_.empty(); });
            entry.emplace(std::move(queue_.front()));
            queue_.pop_front();
            report = dropReport(nullptr);  // the count of a burst that ended
            if (quitRequested_ && !entry->command.is(CommandId::quit)) {
                ++skipped_;
                skip = true;
            } else {
                executing_ = entry->command.text();
            }
        }
        logDrops(report);
        if (skip) {
            entry->outcome.settle(Outcome::Kind::dropped,
                                  "dropped command " + entry->command.text() + ": quit pending");
            continue;
        }
        // Shown once the command's bytes are on their way, or before
        // anything else it prints: the port never waits for the console.
        Console::deferLine("[CMDQ] executing cmd: " + entry->command.text() +
                           " (rcvd from ctrlchan)");
        execute(entry->command, entry->outcome);
        Console::flushDeferred();
        MutexLocker lock(mutex_);
        executing_.clear();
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

void CommandQueue::execute(const Command& command, const Outcome& outcome) {
    if (executor_ != nullptr) {
        // One command's failure must not end the daemon: it is reported and
        // the next command runs.
        try {
            executor_->execute(command, outcome);
        } catch (const std::exception& error) {
            const std::string text = command.text() + " failed: " + error.what();
            log_.echo("[CMDQ] ", "- " + text);
            outcome.settle(Outcome::Kind::failed, text);
        }
    } else if (command.info().endsReceiving) {
        outcome.settle(Outcome::Kind::ok);
    } else if (outcome) {
        // Dumb mode sends nothing; only one who asks is told, as the log is.
        const std::string text = "refused command " + command.text() + ": no projector model";
        log_.log("- " + text, true);
        outcome.settle(Outcome::Kind::refused, text);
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
