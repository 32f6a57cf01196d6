#include "SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "RetryOnInterrupt.h"

namespace qel {

namespace {

// Per signal, the write end for the handler plus one; 0 when there is none.
volatile std::sig_atomic_t writerFor[NSIG];

extern "C" void onSignal(int signal) {
    const int saved = errno;
    const int writer = writerFor[signal] - 1;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe drops the signal: a burst of them would be merged anyway.
    if (writer >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(writer, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals) {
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

    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const int signal : signals) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (signal == SIGHUP && previous.sa_handler == SIG_IGN) {
            continue;
        }
        writerFor[signal] = writer_.get() + 1;
        ::sigaction(signal, &action, nullptr);
        sigaddset(&unblock, signal);
        signals_.push_back(signal);
    }
    // A blocked signal, inherited from the starting process, would never arrive.
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

SignalPipe::~SignalPipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : signals_) {
        ::sigaction(signal, &ignore, nullptr);
        writerFor[signal] = 0;
    }
}

std::vector<int> SignalPipe::take() {
    std::vector<int> taken;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n =
            retryOnInterrupt([&] { return ::read(reader_.get(), bytes, sizeof bytes); });
        if (n <= 0) {
            return taken;
        }
        taken.insert(taken.end(), bytes, bytes + n);
    }
}

}  // namespace qel
