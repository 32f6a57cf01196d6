#pragma once

#include <optional>
#include <string>

#include "LastSent.h"
#include "LensAxis.h"
#include "LensMemory.h"
#include "LensMotion.h"
#include "Outcome.h"

namespace qel {

class Command;
class CommandSink;
class Logger;
class MainConfig;
class StatusFlags;

// Carries out the queued commands, one at a time, each to its end: the
// daemon's own (stop, serial delay, raw bytes, lens memory, lens reset)
// here, the lens commands through the two axes, all others as the model's
// bytes through the sink. Owns the axes, the lens memory and the lens
// motion's thread, which sleeps until a command has left an axis with a
// pending move or hands it a reset or a step.
class CommandExecutor {
public:
    // Builds the zoom and focus axes and the lens memory (on the main
    // configuration's path unless one is given). Raises the lens memory's
    // "stoi" errors and that of an empty "lensmemory".
    CommandExecutor(CommandSink& sink, const MainConfig& mainConfig, StatusFlags& flags,
                    Logger& log, const std::string& lensMemoryPath = "");
    ~CommandExecutor();
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // Starts the lens motion's thread, "qel-lens"; join waits for its end.
    void start() { motion_.start(); }
    void join() { motion_.join(); }

    // One command, to its end; on the command queue's thread. The outcome
    // is settled when it is known: here, or by an axis once a move it
    // started has come to its end. For one with an outcome a missing
    // argument is refused too, as is a command the model lacks, with a line.
    void execute(const Command& command, const Outcome& outcome = {});

    // While the device was away the lens may have been moved, or steps
    // lost: the counts are no longer to be trusted, and both axes forget
    // their positions. On the serial connector's thread.
    void lineLost();

    // Ends the lens motion's thread after the step under way and disables
    // both axes, as "QUIT" does. From any thread.
    void stop();

    // False once the lens motion's thread has ended.
    bool isAlive() const { return motion_.isRunning(); }

    // The axes the status reply reports.
    const LensAxis& zoom() const { return zoom_; }
    const LensAxis& focus() const { return focus_; }
    const LensMemory& memory() const { return memory_; }
    const LastSent& lastSent() const { return lastSent_; }

private:
    // What became of it; none when an axis settles the outcome later.
    std::optional<Outcome::Result> dispatch(const Command& command, const Outcome& outcome);
    // Why the command is not carried out: an argument it needs that is
    // malformed, or, with strict, missing, or a command the model lacks;
    // empty when it is carried out.
    std::string refusal(const Command& command, bool strict) const;
    Outcome::Result sendRaw(const std::string& hex);
    std::optional<Outcome::Result> loadSlot(int slot, const Outcome& outcome);
    // Whether the command would write to the port: what is dropped while the
    // serial device is offline.
    bool sendsBytes(const Command& command) const;
    // The lens memory file may fail to be written; that is reported and the
    // change stays in memory.
    template <typename Action>
    Outcome::Result writingLensMemory(Action action);
    // Every axis' pending move, zoom first: a round of the lens motion.
    void moves();

    CommandSink& sink_;
    Logger& log_;
    LensAxis zoom_;
    LensAxis focus_;
    LensMemory memory_;
    LastSent lastSent_;
    LensMotion motion_;  // last: its thread moves the axes above
};

}  // namespace qel
