#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

namespace qel {

class Command;
class LensMemory;
class LensAxis;
class MainConfig;
class CommandSink;

// Carries out the queued commands against the projector: its own commands
// (stop, serial delay, raw bytes, lens memory, lens reset) here, the lens
// commands through the two axes, all others through the projector model.
// Its thread is the lens clock: it sleeps until a command has left an axis
// with a pending move, lets each axis carry it out and sleeps again.
class CommandExecutor {
public:
    // Builds the zoom and focus axes and the lens memory (on the main
    // configuration's path unless one is given). Raises the lens memory's
    // "stoi" errors and that of an empty "lensmemory".
    CommandExecutor(CommandSink& sink, const MainConfig& mainConfig,
                    const std::string& lensMemoryPath = "");
    ~CommandExecutor();

    // Starts the lens clock's thread, "qel-lens"; join waits for its end.
    void start();
    void join() { thread_.join(); }

    // One command, to its end; on the command queue's thread.
    void execute(const Command& command) EXCLUDES(clockMutex_);

    // While the device was away the lens may have been moved, or steps
    // lost: the counts are no longer to be trusted, and both axes forget
    // their positions. On the serial connector's thread.
    void lineLost();

    // Ends the clock's loop at once and disables both axes, as "QUIT" does.
    void stop() EXCLUDES(clockMutex_);

    // False once the clock's thread has ended.
    bool isAlive() const { return alive_; }

    // Zoom, then focus: the axes the status reply reports.
    std::vector<std::shared_ptr<LensAxis>> axes() const { return {zoom_, focus_}; }

private:
    void run() EXCLUDES(clockMutex_);
    void dispatch(const Command& command);
    void sendRaw(const std::string& hex);
    void loadSlot(int slot);
    // Wakes the clock when an axis has a move to carry out.
    void wakeClockForMoves() EXCLUDES(clockMutex_);
    // Whether the command would write to the port: what is dropped while the
    // serial device is offline.
    bool sendsBytes(const Command& command) const;
    // The lens memory file may fail to be written; that is reported and the
    // change stays in memory.
    template <typename Action>
    void writingLensMemory(Action action);

    Mutex clockMutex_;
    ConditionVariable clock_;
    bool running_ GUARDED_BY(clockMutex_) = true;
    // A move may be pending: set by the command thread, taken by the clock
    // before it ticks, so that a move set during a tick is not missed.
    bool work_ GUARDED_BY(clockMutex_) = false;
    std::atomic<bool> alive_{true};
    CommandSink& sink_;
    std::shared_ptr<LensMemory> lensMemory_;
    std::shared_ptr<LensAxis> zoom_;
    std::shared_ptr<LensAxis> focus_;
    Thread thread_;  // last: the clock uses the members above
};

}  // namespace qel
