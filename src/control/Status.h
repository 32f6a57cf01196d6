#pragma once

#include <string>
#include <vector>

namespace qel {

class LensAxis;
class StatusFlags;

// The status of one run of the daemon as the control channel reports it:
// whether a lens axis is busy, each axis' state and the flags. The
// application owns it, with the flags and the axes it reads, and hands it
// to every listener.
class Status {
public:
    // The axes the reply reports, in order (zoom, then focus); none in dumb mode.
    Status(StatusFlags& flags, std::vector<const LensAxis*> axes);

    // "IDLE; zoom: 1200/5000 focus: 300/3000;HELO \n", "BUSY;" while any axis
    // moves or resets.
    std::string reply() const;

    // Clears HELO and LCU, as "CLEARFLAGS" does.
    void clearFlags();

private:
    StatusFlags& flags_;
    const std::vector<const LensAxis*> axes_;
};

}  // namespace qel
