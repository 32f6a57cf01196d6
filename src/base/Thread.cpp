#include "Thread.h"

namespace qel {

Thread::~Thread() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // The last owner let go from inside run(): nobody is left to wait.
        thread_.detach();
    }
    join();
}

void Thread::start() {
    join();
    thread_ = std::thread([this] { run(); });
}

void Thread::startAndJoin() {
    start();
    join();
}

void Thread::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

}  // namespace qel
