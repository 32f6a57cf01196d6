#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StatusFlags.h"

namespace qel {

class LensAxis;

// The status reply: whether a lens axis is busy, each axis' state and the
// flags. Class-wide, like the flags it builds on.
class Status : public StatusFlags {
public:
    // The axes the reply reports, in order (zoom, then focus).
    static void setAxes(std::vector<std::shared_ptr<LensAxis>> axes);

    // "IDLE; zoom: 1200/5000 focus: 300/3000;HELO \n", "BUSY;" while any axis
    // moves or resets.
    static std::string reply();

    // The flags back to a fresh start, and no axes.
    static void reset();
};

}  // namespace qel
