#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "LensMotion.h"
#include "Logger.h"
#include "RecordingSink.h"
#include "StatusFlags.h"
#include "StdoutCapture.h"
#include "TempDir.h"

namespace qel {
class LensAxis;
}  // namespace qel

namespace qel::test {

// The lens axes' world, recorded: a line to a model that defines the named
// commands, the status flags, and the log in a temporary directory. The test
// reads what the axes send from the record. The lens motion's thread is not
// started: the test thread is the one that moves the axes, a motion handed
// over runs on it at once, and runMove is called where the thread would.
class LensRig {
public:
    // Long enough never to be reached when the commands come; only a failing
    // test waits it out.
    static constexpr std::chrono::seconds patience{10};
    // How long the line must stay silent before nothing more is expected
    // from a thread still at work.
    static constexpr std::chrono::milliseconds quiet{100};

    // The commands the model defines, and the pause after each command.
    explicit LensRig(const std::vector<std::string>& commands, int delay = 0);
    LensRig(const LensRig&) = delete;
    LensRig& operator=(const LensRig&) = delete;

    RecordingSink& sink() { return sink_; }
    StatusFlags& flags() { return flags_; }
    Logger& log() { return log_; }
    LensMotion& motion() { return motion_; }

    // A new axis, 0 zoom or 1 focus, on the rig's line.
    std::unique_ptr<LensAxis> axis(int number);

    // The next count commands sent, fewer when they do not come within the
    // patience.
    std::vector<std::string> next(std::size_t count) { return sink_.next(count, patience); }

    // The commands sent before the given one arrives.
    std::vector<std::string> upTo(const std::string& command) {
        return sink_.upTo(command, patience);
    }

    // Everything sent so far, for when every sender has returned: the test
    // thread, which moves the axes, or a thread it has joined.
    std::vector<std::string> rest() { return sink_.unread(); }

    // Everything sent until the line has been quiet, for when a thread that
    // sends may still be at work.
    std::vector<std::string> quietRest() { return sink_.rest(quiet); }

    // The texts of the log's lines, oldest first, without timestamps.
    std::vector<std::string> logTexts() const;

    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    Logger log_;
    StatusFlags flags_;
    RecordingSink sink_;
    LensMotion motion_;
};

// What the action prints on standard output.
template <typename Action>
std::string console(Action&& action) {
    return StdoutCapture::of(std::forward<Action>(action));
}

}  // namespace qel::test
