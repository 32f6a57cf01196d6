#pragma once

namespace qel {

// Told that the status may have changed: a flag, a lens axis' position,
// target or busy state. Called from any thread, with no lock of the caller
// held, so it must return at once.
class StatusObserver {
public:
    virtual ~StatusObserver() = default;
    virtual void statusChanged() = 0;
};

}  // namespace qel
