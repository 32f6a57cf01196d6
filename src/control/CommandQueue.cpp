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
        Console::line("[CMDQ] executing cmd: " + command->text() + " (rcvd from ctrlchan)");
        execute(command);
    }
    Console::line("[CMDQ] stop.");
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
