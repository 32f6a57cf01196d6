#pragma once

#include "UniqueFd.h"

namespace qel {

// The signals that steer the daemon, taken in the main thread through a
// signalfd while the daemon runs: no handler runs then, so nothing of the
// daemon's can be interrupted half-way. Built first thing, before any file
// is opened; every worker thread is created with these signals blocked.
// SIGPIPE is ignored, so that a console or peer that went away makes a
// write fail instead of killing the process.
class SignalWatcher {
public:
    // While one lives (a start or a restart builds the daemon), SIGTERM and
    // SIGINT end the process at once, with status 0 and the console line
    // "QEL stopping on SIGTERM during the start": nothing runs yet that a
    // stop would have to end cleanly, and whatever the start waits for (a
    // file on a stalled medium) must not keep the daemon from stopping.
    // SIGHUP waits for the watcher. On the main thread only.
    class Starting {
    public:
        Starting();
        ~Starting();
        Starting(const Starting&) = delete;
        Starting& operator=(const Starting&) = delete;
    };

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
