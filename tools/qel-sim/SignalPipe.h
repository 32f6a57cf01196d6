#pragma once

#include <initializer_list>
#include <vector>

#include "UniqueFd.h"

namespace qel {

// Turns signals into bytes on a readable descriptor, so that the simulator's
// poll wakes up and acts on them in order, outside any handler. A hang-up
// ignored at the start, as under nohup, stays ignored. At most one pipe per
// signal at a time.
class SignalPipe {
public:
    // Raises std::runtime_error.
    explicit SignalPipe(std::initializer_list<int> signals);
    // The signals are ignored from then on.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Readable once one of the signals has arrived.
    int fd() const { return reader_.get(); }

    // The signals that arrived since the last call, oldest first.
    std::vector<int> take();

private:
    std::vector<int> signals_;
    UniqueFd reader_;
    UniqueFd writer_;
};

}  // namespace qel
