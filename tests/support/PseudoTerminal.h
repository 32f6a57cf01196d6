#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "UniqueFd.h"

namespace qel::test {

// A pseudo-terminal standing in for the projector's serial port. The code
// under test opens the slave by its path, as it would a real port; the test
// reads from the master what was written to the port and writes the
// projector's answers into it. The test keeps its own slave descriptor open,
// so the line stays up while the code under test opens and closes the port.
//
// The read calls wait with poll and keep bytes that arrived beyond what they
// return for the next call; use them from one thread at a time. write may be
// called from any thread.
class PseudoTerminal {
public:
    using Duration = std::chrono::milliseconds;

    // Opens the pair and puts the line into raw mode. Throws std::runtime_error.
    PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's device path, for the code under test to open.
    const std::string& path() const { return path_; }

    // The test's own descriptor of the slave: its terminal attributes are
    // those the code under test set on the port.
    int slaveFd() const { return slave_.get(); }

    // The next count bytes written to the port, or fewer when they have not
    // all arrived within the time-out.
    std::string read(std::size_t count, Duration timeout);

    // The bytes up to and including the first occurrence of ending; when it
    // does not arrive within the time-out, everything that did (without it).
    std::string readUntil(const std::string& ending, Duration timeout);

    // Everything written to the port until the line has been quiet for quiet.
    std::string readQuiet(Duration quiet);

    // The projector's answer: it waits in the port's input queue until the
    // port is read. Throws std::runtime_error when it cannot be written.
    void write(const std::string& bytes);

    // Takes from the port's input queue the answer bytes nobody has read,
    // until no more arrive for quiet.
    std::string takeUnreadInput(Duration quiet);

    // Closes the master, as when the projector goes away: the slave is hung
    // up for every descriptor open on it. The read calls then return what
    // they already hold.
    void hangUp();

private:
    // Waits until the master is readable or the deadline passes and appends
    // what it reads to pending_. False when nothing came.
    bool fill(std::chrono::steady_clock::time_point deadline);

    std::string take(std::size_t count);

    UniqueFd master_;
    UniqueFd slave_;
    std::string path_;
    std::string pending_;  // read from the master, not yet returned
};

}  // namespace qel::test
