#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "RetryOnInterrupt.h"

namespace qel::test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Whether fd became readable before the deadline. A hang-up counts as
// readable: the read that follows tells what it means.
bool waitReadable(int fd, Clock::time_point deadline) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = retryOnInterrupt([&] {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ::poll(&entry, 1,
                      left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0);
    });
    if (ready < 0) {
        fail("poll");
    }
    return ready > 0;
}

// One read of what is there; empty at the end of the line or on an error.
std::string readSome(int fd) {
    char buffer[4096];
    const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    return n >= 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    master_.reset(master);
    slave_.reset(slave);
    // A daemon started by the test must not hold the master open: hangUp
    // would then not hang the line up.
    for (const int fd : {master, slave}) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            fail("fcntl");
        }
    }
    char name[PATH_MAX];
    if (const int error = ttyname_r(slave_.get(), name, sizeof name); error != 0) {
        errno = error;
        fail("ttyname_r");
    }
    path_ = name;
    // Raw from the start: answers written before the code under test sets
    // its own attributes must be neither echoed nor translated, and a read
    // on a port it left unconfigured must not wait for ever.
    termios raw{};
    if (tcgetattr(slave_.get(), &raw) != 0) {
        fail("tcgetattr");
    }
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(slave_.get(), TCSANOW, &raw) != 0) {
        fail("tcsetattr");
    }
}

std::string PseudoTerminal::read(std::size_t count, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pending_.size() < count && fill(deadline)) {
    }
    return take(count);
}

std::string PseudoTerminal::readUntil(const std::string& ending, Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (std::size_t searched = 0;;) {
        const std::size_t at = pending_.find(ending, searched);
        if (at != std::string::npos) {
            return take(at + ending.size());
        }
        // The ending may straddle what is there and what comes next.
        searched = pending_.size() >= ending.size() ? pending_.size() - ending.size() + 1 : 0;
        if (!fill(deadline)) {
            return take(pending_.size());
        }
    }
}

std::string PseudoTerminal::readQuiet(Duration quiet) {
    while (fill(Clock::now() + quiet)) {
    }
    return take(pending_.size());
}

void PseudoTerminal::write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::write(master_.get(), bytes.data() + written, bytes.size() - written); });
        if (n <= 0) {
            fail("write to the master");
        }
        written += static_cast<std::size_t>(n);
    }
}

std::string PseudoTerminal::takeUnreadInput(Duration quiet) {
    std::string unread;
    while (waitReadable(slave_.get(), Clock::now() + quiet)) {
        const std::string some = readSome(slave_.get());
        if (some.empty()) {
            break;
        }
        unread += some;
    }
    return unread;
}

void PseudoTerminal::hangUp() {
    master_.reset();
}

bool PseudoTerminal::fill(Clock::time_point deadline) {
    if (!master_.isValid() || !waitReadable(master_.get(), deadline)) {
        return false;
    }
    const std::string some = readSome(master_.get());
    pending_ += some;
    return !some.empty();
}

std::string PseudoTerminal::take(std::size_t count) {
    const std::string taken = pending_.substr(0, count);
    pending_.erase(0, taken.size());
    return taken;
}

}  // namespace qel::test
