#include "StopSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qel {

namespace {

// The write end for the handler; -1 when there is none.
volatile std::sig_atomic_t writerFd = -1;

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = 0;
    // Nothing to do on failure: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = ::write(writerFd, &byte, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    reader_.reset(fds[0]);
    writer_.reset(fds[1]);
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    writerFd = writer_.get();

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (signal == SIGHUP && previous.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    // A blocked signal, inherited from the starting process, would never arrive.
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

StopSignal::~StopSignal() {
    writerFd = -1;
}

}  // namespace qel
