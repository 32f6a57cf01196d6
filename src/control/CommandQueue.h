#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>

#include "Mutex.h"
#include "Thread.h"

namespace qel {

class Command;
class ProjectorControl;

// Decouples the control channel from the projector: listeners push, the
// queue's thread executes one command at a time, in arrival order, each to
// its end. Executing "QUIT" or "RESTART" ends the thread, and with it the
// daemon's working cycle.
class CommandQueue : public Thread {
public:
    // An empty projector control means dumb mode: commands are announced
    // and otherwise have no effect.
    explicit CommandQueue(std::shared_ptr<ProjectorControl> projectorControl);
    ~CommandQueue() override;

    void setRestartCallback(std::function<void()> callback);

    // Waits while a command executes: the queue's lock is held meanwhile.
    void push(std::shared_ptr<const Command> command) EXCLUDES(mutex_);

    void run() override EXCLUDES(mutex_);

    void execute(const std::shared_ptr<const Command>& command);

private:
    Mutex mutex_;
    std::condition_variable_any condition_;
    std::deque<std::shared_ptr<const Command>> queue_ GUARDED_BY(mutex_);
    std::shared_ptr<ProjectorControl> projectorControl_;
    std::function<void()> restartCallback_;
    bool running_ = true;  // the queue thread's own
};

}  // namespace qel
