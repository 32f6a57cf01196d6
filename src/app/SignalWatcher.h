#pragma once

#include "UniqueFd.h"

namespace qel {

// The signals that steer the daemon, taken in the main thread through a
// signalfd: no handler runs, so nothing of the daemon's can be interrupted
// half-way. Built before any other thread starts, since the blocked mask is
// inherited by threads created afterwards; SIGPIPE is ignored, so that a
// console or peer that went away makes a write fail instead of killing the
// process.
class SignalWatcher {
public:
    enum class Event {
        stop,    // SIGTERM or SIGINT: end cleanly
        reload,  // SIGHUP: restart, as "RESTART" does
        woken,   // wake() was called
    };

    // Raises std::system_error when the descriptors cannot be made.
    SignalWatcher();

    // Done by the constructor as well; for what is written before it runs.
    static void ignoreBrokenPipes();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Blocks until a signal arrives or wake() is called. The name of the
    // signal ("SIGTERM") in signalName.
    Event wait(const char*& signalName);

    // Makes a wait() return, now or later; callable from any thread.
    void wake();

private:
    UniqueFd signals_;
    UniqueFd wakeUp_;
};

}  // namespace qel
