#pragma once

#include <vector>

#include "UniqueFd.h"

namespace qel {

// Turns SIGUSR1 (unplug or plug in again) and SIGUSR2 (stall or resume the
// line) into a readable descriptor, so that the simulator's poll wakes up
// and acts on them in order. One per process.
class FaultSignal {
public:
    // Raises std::runtime_error.
    FaultSignal();
    ~FaultSignal();
    FaultSignal(const FaultSignal&) = delete;
    FaultSignal& operator=(const FaultSignal&) = delete;

    // Readable once one of the signals has arrived.
    int fd() const { return reader_.get(); }

    // The signals that arrived since the last call, oldest first.
    std::vector<int> take();

private:
    UniqueFd reader_;
    UniqueFd writer_;
};

}  // namespace qel
