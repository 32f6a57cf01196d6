#include "SignalWatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "RetryOnInterrupt.h"

namespace qel {

namespace {

sigset_t watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t stops() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

std::system_error systemError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Runs only while a Starting unblocks the stop signals, on the main thread.
// Async-signal-safe: a write and _exit.
extern "C" void stopDuringStart(int signal) {
    static const char term[] = "QEL stopping on SIGTERM during the start\n";
    static const char interrupt[] = "QEL stopping on SIGINT during the start\n";
    if (signal == SIGINT) {
        [[maybe_unused]] const ssize_t ignored =
            ::write(STDOUT_FILENO, interrupt, sizeof interrupt - 1);
    } else {
        [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, term, sizeof term - 1);
    }
    _exit(0);
}

}  // namespace

SignalWatcher::Starting::Starting() {
    const sigset_t set = stops();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // one that came meanwhile is taken now
}

SignalWatcher::Starting::~Starting() {
    const sigset_t set = stops();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalWatcher::ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

SignalWatcher::SignalWatcher() {
    ignoreBrokenPipes();
    const sigset_t set = watched();
    const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
    }
    struct sigaction action {};
    action.sa_handler = stopDuringStart;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signals_.reset(signalfd(-1, &set, SFD_CLOEXEC));
    if (!signals_.isValid()) {
        throw systemError("signalfd");
    }
    wakeUp_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeUp_.isValid()) {
        throw systemError("eventfd");
    }
}

// The signals stay blocked: one that comes after the stop has nothing left
// to end, and the process is about to.
SignalWatcher::~SignalWatcher() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

SignalWatcher::Event SignalWatcher::wait(const char*& signalName) {
    signalName = "";
    for (;;) {
        pollfd ready[2] = {{signals_.get(), POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
        if (retryOnInterrupt([&] { return ::poll(ready, 2, -1); }) < 0) {
            throw systemError("poll");
        }
        if (ready[1].revents != 0) {
            std::uint64_t count = 0;
            if (::read(wakeUp_.get(), &count, sizeof count) == sizeof count) {
                return Event::woken;
            }
        }
        if (ready[0].revents != 0) {
            signalfd_siginfo info{};
            if (::read(signals_.get(), &info, sizeof info) != sizeof info) {
                continue;
            }
            switch (info.ssi_signo) {
                case SIGHUP:
                    signalName = "SIGHUP";
                    return Event::reload;
                case SIGINT:
                    signalName = "SIGINT";
                    return Event::stop;
                default:
                    signalName = "SIGTERM";
                    return Event::stop;
            }
        }
    }
}

void SignalWatcher::wake() {
    const std::uint64_t one = 1;
    retryOnInterrupt([&] { return ::write(wakeUp_.get(), &one, sizeof one); });
}

}  // namespace qel
