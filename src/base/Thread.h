#pragma once

#include <thread>

namespace qel {

// Base of the worker objects: the life of a worker's thread is one call of
// its run(). Thread keeps no state of the worker and cannot stop it; each
// worker ends its own loop.
//
// Unlike a fire-and-forget detached thread, the handle is kept so that the
// owner can wait for the body to end before the object goes away. A worker
// whose run() may still be going when it is destroyed must make it return
// and call join() in its own destructor: by the time ~Thread runs, the
// derived part that run() uses is already gone.
class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() = 0;

    // Starts run() on a new thread and returns as soon as that exists.
    // Raises std::system_error when the thread cannot be created.
    void start();

    // Runs run() on a new thread and waits until it has returned; the
    // thread's writes are visible to the caller afterwards.
    void startAndJoin();

    // Waits for a thread begun by start(); returns at once when there is none.
    void join();

private:
    std::thread thread_;
};

}  // namespace qel
