#include "Thread.h"

#include <pthread.h>

namespace qel {

void Thread::start(const std::string& name, std::function<void()> body) {
    join();
    thread_ = std::thread([name = name.substr(0, maxName), body = std::move(body)] {
        // Named by itself before the body runs, so that no moment of the
        // body goes unnamed.
        pthread_setname_np(pthread_self(), name.c_str());
        body();
    });
}

void Thread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace qel
