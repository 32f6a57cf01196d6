#include "Thread.h"

#include <pthread.h>
#include <signal.h>

namespace qel {

void Thread::start(const std::string& name, std::function<void()> body) {
    join();
    // A new thread takes its creator's blocked signals: created with the
    // stop and reload signals blocked, a worker never takes one, whatever the
    // main thread, which alone handles them, has blocked at that moment.
    sigset_t steering;
    sigset_t previous;
    sigemptyset(&steering);
    sigaddset(&steering, SIGTERM);
    sigaddset(&steering, SIGINT);
    sigaddset(&steering, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &steering, &previous);
    try {
        thread_ = std::thread([name = name.substr(0, maxName), body = std::move(body)] {
            // Named by itself before the body runs, so that no moment of the
            // body goes unnamed.
            pthread_setname_np(pthread_self(), name.c_str());
            body();
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Thread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace qel
