#pragma once

#include "UniqueFd.h"

namespace qel {

// Turns SIGINT, SIGTERM and SIGHUP into a readable descriptor, so that the
// simulator's poll wakes up and it ends cleanly (its link removed). A hang-up
// ignored at the start, as under nohup, stays ignored. One per process.
class StopSignal {
public:
    // Raises std::runtime_error.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Readable once one of the signals has arrived.
    int fd() const { return reader_.get(); }

private:
    UniqueFd reader_;
    UniqueFd writer_;
};

}  // namespace qel
