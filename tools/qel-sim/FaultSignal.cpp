#include "FaultSignal.h"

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

extern "C" void onFaultSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe drops the signal, as a burst of them would be merged anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(writerFd, &byte, 1);
    errno = saved;
}

}  // namespace

FaultSignal::FaultSignal() {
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
    action.sa_handler = onFaultSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGUSR1, SIGUSR2}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&signals, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

FaultSignal::~FaultSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGUSR1, &ignore, nullptr);
    ::sigaction(SIGUSR2, &ignore, nullptr);
    writerFd = -1;
}

std::vector<int> FaultSignal::take() {
    std::vector<int> taken;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(reader_.get(), bytes, sizeof bytes);
        if (n > 0) {
            taken.insert(taken.end(), bytes, bytes + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return taken;
    }
}

}  // namespace qel
