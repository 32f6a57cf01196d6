#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "DaemonClient.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "UniqueFd.h"

namespace qel {

// Hands the daemon's outcomes from the client's thread to the server's
// loop: put() queues one and makes the descriptor readable; the loop takes
// them all when it is. Shared with the callbacks, so that a late outcome
// arriving after the server has gone still finds it.
class DaemonResults {
public:
    struct Result {
        std::uint64_t session;
        DaemonClient::Outcome outcome;
    };

    // Raises std::runtime_error when the descriptor cannot be made.
    DaemonResults();

    // Readable while results wait.
    int fd() const { return wake_.get(); }

    void put(std::uint64_t session, DaemonClient::Outcome outcome) EXCLUDES(mutex_);
    std::deque<Result> takeAll() EXCLUDES(mutex_);

private:
    UniqueFd wake_;  // an eventfd
    Mutex mutex_;
    std::deque<Result> results_ GUARDED_BY(mutex_);
};

}  // namespace qel
