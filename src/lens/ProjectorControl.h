#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Thread.h"

namespace qel {

class Command;
class LensConfig;
class LensControl;
class MainConfig;
class Projector;

// Carries out the queued commands against the projector: its own commands
// (stop, serial delay, raw bytes, lens memory, lens reset) here, the lens
// commands through the two axes, all others through the projector model.
// Its thread is the 50 ms clock that lets each axis carry out a pending move.
class ProjectorControl : public Thread {
public:
    static constexpr int tickMilliseconds = 50;
    // "SETDELAY" takes what the serial.delay key takes; a longer pause would
    // hold the command thread for days.
    static constexpr int maxDelay = 10000;

    // Builds the zoom and focus axes and the lens memory (on the main
    // configuration's path unless one is given). Raises the lens memory's
    // "stoi" errors and that of an empty "lensmemory".
    ProjectorControl(std::shared_ptr<Projector> projector, std::shared_ptr<MainConfig> mainConfig,
                     const std::string& lensMemoryPath = "");
    ~ProjectorControl() override;

    void run() override;

    // One command, to its end; on the command queue's thread.
    void execute(const Command& command);

    // Ends the clock's loop and disables both axes, as "QUIT" does.
    void stop();

    // False once the clock's thread has ended.
    bool isAlive() const { return alive_; }

    // Zoom, then focus: the axes the status reply reports.
    std::vector<std::shared_ptr<LensControl>> axes() const { return {zoom_, focus_}; }

private:
    void sendRaw(const std::string& hex);
    // Whether the command would write to the port: what is dropped while the
    // serial device is offline.
    bool sendsBytes(const Command& command) const;
    // The lens memory file may fail to be written; that is reported and the
    // change stays in memory.
    template <typename Action>
    void writingLensMemory(Action action);

    std::atomic<bool> running_{true};
    std::atomic<bool> alive_{true};
    std::shared_ptr<Projector> projector_;
    std::shared_ptr<LensConfig> lensConfig_;
    std::shared_ptr<LensControl> zoom_;
    std::shared_ptr<LensControl> focus_;
};

}  // namespace qel
