#pragma once

#include <string>

#include "UniqueFd.h"

namespace qel {

// The simulated projector's end of a serial line: a pseudo-terminal whose
// slave device the daemon opens as its port. The slave stays open here too,
// so the line stays up while the daemon closes and reopens the port; without
// that the master would see a hang-up at every restart.
class SimulatedLine {
public:
    // Opens the pair and puts the line into raw mode: no echo of the answers
    // back to the simulator, no translation of carriage returns or line feeds.
    // With a link path, also makes that a symbolic link to the device (an
    // existing symbolic link there is replaced). Raises std::runtime_error.
    explicit SimulatedLine(const std::string& link = "");
    // Removes the link, if it still points to this line's device.
    ~SimulatedLine();
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    const std::string& devicePath() const { return devicePath_; }

    // The simulator's descriptor: reads what the daemon writes, writes the
    // answers. Non-blocking; -1 while unplugged.
    int master() const { return master_.get(); }

    // As when a USB adapter is pulled: the pseudo-terminal goes away (the
    // daemon's port is hung up) and the link with it.
    void unplug();
    // A new pseudo-terminal, under a new device path, and the link to it.
    // Raises std::runtime_error.
    void plugIn();
    bool isPlugged() const { return master_.isValid(); }

    // Holds the line's output, as a stuck flow control does: the daemon's
    // writes are taken no more until resumed. Raises std::runtime_error.
    void setStalled(bool stalled);

private:
    void open();
    void makeLink();
    void removeLink();

    UniqueFd master_;
    UniqueFd slave_;
    std::string devicePath_;
    std::string link_;
};

}  // namespace qel
