#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "PseudoTerminal.h"
#include "StdoutCapture.h"
#include "TempDir.h"

namespace qel {
class LensAxis;
class Projector;
}  // namespace qel

namespace qel::test {

// A projector model compiled from qeldef text, read back from its definition
// file and connected to a pseudo-terminal, with the log in a temporary
// directory. The test reads what the axes send on the master side. The
// status starts afresh with the rig and forgets its axes when it goes.
class LensRig {
public:
    // Long enough never to be reached when the bytes come; only a failing
    // test waits it out.
    static constexpr std::chrono::seconds patience{10};
    // How long the line must stay silent before nothing more is expected.
    static constexpr std::chrono::milliseconds quiet{100};

    // A model "T" that defines the named commands, each sending its own name
    // and a carriage return, with the given pause after each command.
    explicit LensRig(const std::vector<std::string>& commands, int delay = 0);
    // The same model on another device than the pseudo-terminal.
    LensRig(const std::vector<std::string>& commands, const std::string& device);
    // The model of that name from a whole qeldef source, its pause replaced
    // by the main configuration's serial.delay.
    LensRig(const std::string& source, const std::string& model, int delay);
    ~LensRig();
    LensRig(const LensRig&) = delete;
    LensRig& operator=(const LensRig&) = delete;

    const std::shared_ptr<Projector>& projector() const { return projector_; }
    std::shared_ptr<LensAxis> axis(int number) const;

    // The next count commands written to the port (without their "\r"),
    // fewer when they do not come within the patience.
    std::vector<std::string> next(std::size_t count);

    // The commands written to the port before the given one arrives.
    std::vector<std::string> upTo(const std::string& command);

    // Everything written to the port until it has been quiet.
    std::vector<std::string> rest();

    // The texts of the log's lines, oldest first, without timestamps and
    // without the serial connector's "sending" lines.
    std::vector<std::string> logTexts() const;

    const TempDir& dir() const { return dir_; }

private:
    void connect(const std::string& source, const std::string& model,
                 const std::string& serialKeys);

    TempDir dir_;
    PseudoTerminal pty_;
    std::shared_ptr<Projector> projector_;
};

// What the action prints on standard output.
template <typename Action>
std::string console(Action&& action) {
    return StdoutCapture::of(std::forward<Action>(action));
}

// The commands of a model source: `command NAME "NAME\r"` for each name.
std::string commandLines(const std::vector<std::string>& names);

}  // namespace qel::test
