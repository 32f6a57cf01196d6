#include "CommandQueue.h"

#include "Command.h"
#include "Console.h"
#include "Logger.h"
#include "MutexLocker.h"
#include "ProjectorControl.h"

namespace qel {

CommandQueue::CommandQueue(std::shared_ptr<ProjectorControl> projectorControl)
    : projectorControl_(std::move(projectorControl)) {}

CommandQueue::~CommandQueue() {
    join();
}

void CommandQueue::setRestartCallback(std::function<void()> callback) {
    restartCallback_ = std::move(callback);
}

void CommandQueue::setEndCallback(std::function<void()> callback) {
    endCallback_ = std::move(callback);
}

std::size_t CommandQueue::dropAndQuit(const std::function<void()>& stopExecuting) {
    auto quit = std::make_shared<const Command>("QUIT");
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
    }
    condition_.notify_all();
    return dropped;
}

void CommandQueue::push(std::shared_ptr<const Command> command) {
    {
        MutexLocker lock(mutex_);
        queue_.push_back(std::move(command));
    }
    // Woken after the unlock, the queue thread finds the lock free at once.
    condition_.notify_all();
}

void CommandQueue::run() {
    if (!projectorControl_) {
        Logger::echo("[CMDQ] ", "running in dumb mode (no valid projector)");
    }
    Console::line("[CMDQ] start");
    MutexLocker lock(mutex_);
    while (running_) {
        condition_.wait(mutex_, [this]() REQUIRES(mutex_) { return !queue_.empty(); });
        const auto command = queue_.front();
        queue_.pop_front();
        if (quitRequested_ && !command->is("QUIT")) {
            ++skipped_;
            continue;
        }
        Console::line("[CMDQ] executing cmd: " + command->text() + " (rcvd from ctrlchan)");
        execute(command);
    }
    Console::line("[CMDQ] stop.");
    if (endCallback_) {
        endCallback_();
    }
}

void CommandQueue::execute(const std::shared_ptr<const Command>& command) {
    if (projectorControl_) {
        // One command's failure must not end the daemon: it is reported and
        // the next command runs.
        try {
            projectorControl_->execute(*command);
        } catch (const std::exception& error) {
            Logger::echo("[CMDQ] ", "- " + command->text() + " failed: " + error.what());
        }
    }
    if (command->is("RESTART")) {
        if (restartCallback_) {
            restartCallback_();
        }
        running_ = false;
    } else if (command->is("QUIT")) {
        running_ = false;
    }
}

}  // namespace qel
