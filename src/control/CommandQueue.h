#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "Command.h"
#include "ConditionVariable.h"
#include "Mutex.h"
#include "Outcome.h"
#include "Thread.h"

namespace qel {

class CommandExecutor;
class Logger;

// Decouples the control channel from the projector: listeners push, the
// queue's thread executes one command at a time, in arrival order, each to
// its end. Executing "QUIT" or "RESTART" ends the thread, and with it the
// daemon's working cycle; from the moment one is queued, every later
// command is dropped with a line, since it could never run.
//
// The lock is held only to add or take a command, never while one executes
// and never while a line is logged, so that a listener keeps receiving (and
// answering "STATUS") during a long reset.
class CommandQueue {
public:
    // Commands that may wait; a push beyond is dropped with a log line.
    static constexpr std::size_t capacity = 1024;

    // Without an executor (dumb mode) commands are announced and otherwise
    // have no effect.
    CommandQueue(CommandExecutor* executor, Logger& log);
    ~CommandQueue();

    void setRestartCallback(std::function<void()> callback);

    // Called on the queue's thread as the last thing it does.
    void setEndCallback(std::function<void()> callback);

    enum class Pushed {
        queued,
        full,         // dropped: the queue was full
        stopPending,  // dropped: a "QUIT" or "RESTART" waits or runs
    };

    // Never waits for an executing command. A dropped command is logged
    // (those of a full queue at most once a second) and its outcome settled
    // with the line's text, logged or not; a queued one's goes with it to
    // the executor.
    Pushed push(Command command, Outcome outcome = {}) EXCLUDES(mutex_);

    // While a stop waits or runs (a "QUIT" or "RESTART" queued, or
    // dropAndQuit), drops the command with the line
    // "- dropped command <text>: restart pending" ("quit pending") and
    // returns true: for what the channel would carry out at once. The
    // outcome is settled with the line's text.
    bool dropIfStopPending(const Command& command, const Outcome& outcome = {}) EXCLUDES(mutex_);

    // The display text of the command being carried out, empty when none.
    std::string executing() const EXCLUDES(mutex_);

    // After the thread has ended: the commands that never ran, left behind
    // the last one or taken after a stop request.
    std::size_t discarded() const EXCLUDES(mutex_);

    // How many commands wait.
    std::size_t waiting() const EXCLUDES(mutex_);

    // Drops every waiting command and queues "QUIT" in their place, so that
    // the thread ends after the command it executes; how many were dropped.
    // stopExecuting makes that command end early; it runs once no further
    // command can start.
    std::size_t dropAndQuit(const std::function<void()>& stopExecuting) EXCLUDES(mutex_);

    // Starts the queue's thread, "qel-queue"; join waits for its end.
    void start();
    void join() { thread_.join(); }

    void execute(const Command& command, const Outcome& outcome = {});

private:
    struct Entry {
        Command command;
        Outcome outcome;
    };

    using Clock = std::chrono::steady_clock;

    // The text of the drop lines that are due now, at most one drop line a
    // second and then one with the count of those not logged.
    std::string dropReport(const Command* dropped) REQUIRES(mutex_);
    void logDrops(const std::string& report);
    // From now on every command is dropped: the stop command queued.
    void stopComing(CommandId stop) REQUIRES(mutex_);
    void logStopPendingDrop(const Command& command, const std::string& reason,
                            const Outcome& outcome);
    void run() EXCLUDES(mutex_);

    CommandExecutor* const executor_;
    Logger& log_;
    mutable Mutex mutex_;
    ConditionVariable condition_;
    std::deque<Entry> queue_ GUARDED_BY(mutex_);
    std::string executing_ GUARDED_BY(mutex_);
    Clock::time_point lastDropLine_ GUARDED_BY(mutex_){};
    bool dropLogged_ GUARDED_BY(mutex_) = false;
    std::size_t unloggedDrops_ GUARDED_BY(mutex_) = 0;
    std::function<void()> restartCallback_;
    std::function<void()> endCallback_;
    std::atomic<bool> quitRequested_{false};
    // Why commands are dropped once a stop command is queued; empty before.
    std::string stopPending_ GUARDED_BY(mutex_);
    std::size_t skipped_ GUARDED_BY(mutex_) = 0;  // taken after the quit request
    bool running_ = true;                         // the queue thread's own
    Thread thread_;                               // last: the thread uses the members above
};

}  // namespace qel
