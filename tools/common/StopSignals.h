#pragma once

#include <signal.h>

namespace qel {

// The signals a service tool takes itself rather than die of: SIGINT,
// SIGTERM and SIGHUP. Blocked before any thread starts, so that every
// thread inherits the mask and only the tool's own wait takes them.
class StopSignals {
public:
    // Blocks them in the calling thread, ignores SIGPIPE (a peer gone away
    // is then an error of the write) and returns the set to wait on.
    static sigset_t block();
};

}  // namespace qel
