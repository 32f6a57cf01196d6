#include "DaemonResults.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "MutexLocker.h"

namespace qel {

DaemonResults::DaemonResults() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_.isValid()) {
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

void DaemonResults::put(std::uint64_t session, DaemonClient::Outcome outcome) {
    {
        MutexLocker lock(mutex_);
        results_.push_back(Result{session, std::move(outcome)});
    }
    const std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

std::deque<DaemonResults::Result> DaemonResults::takeAll() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
    MutexLocker lock(mutex_);
    std::deque<Result> taken;
    taken.swap(results_);
    return taken;
}

}  // namespace qel
