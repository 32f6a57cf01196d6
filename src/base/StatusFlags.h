#pragma once

#include <atomic>
#include <string>

#include "Mutex.h"
#include "StatusObserver.h"

namespace qel {

// The flags of the status reply: HELO (lens activity since a client last
// looked), LCU (lens memory written), DUMB (no projector model), DEBUG (no
// serial port) and OFFLINE (the serial device is gone). One set per run of
// the daemon, owned by the application and handed to every part that sets
// a flag; they sit on the ground floor so that the serial and lens code can
// reach them. The control channel's Status adds the axes and the reply
// line on top.
class StatusFlags {
public:
    StatusFlags() = default;
    StatusFlags(const StatusFlags&) = delete;
    StatusFlags& operator=(const StatusFlags&) = delete;

    void setDumb(bool dumb) EXCLUDES(mutex_);
    void setDebug(bool debug) EXCLUDES(mutex_);
    void setLcu() EXCLUDES(mutex_);
    void setHelo() EXCLUDES(mutex_);
    // Set while the serial device is lost; only the serial connector changes it.
    void setOffline(bool offline) EXCLUDES(mutex_);

    // Clears HELO and LCU; DUMB, DEBUG and OFFLINE describe the daemon's state and stay.
    void clearFlags() EXCLUDES(mutex_);

    // Back to the state of a fresh start: only HELO set.
    void reset() EXCLUDES(mutex_);

    // Whether the last write to the port stalled; no flag of the text.
    void setStalled(bool stalled) EXCLUDES(mutex_);
    bool isStalled() const EXCLUDES(mutex_);
    bool isOffline() const EXCLUDES(mutex_);
    bool isDebug() const EXCLUDES(mutex_);
    bool isDumb() const EXCLUDES(mutex_);

    // Who is told of a change of the flags' text, and of whatever else the
    // status shows (statusChanged); none by default. Set while no other
    // thread changes anything.
    void setObserver(StatusObserver* observer) { observer_ = observer; }
    // Tells the observer; with no lock held.
    void statusChanged() {
        if (StatusObserver* observer = observer_) {
            observer->statusChanged();
        }
    }

    // "HELO ", "LCU ", "DUMB ", "DEBUG" and "OFFLINE " for the flags that are
    // set, in that order; always matches the flags.
    std::string text() const EXCLUDES(mutex_);

private:
    // Whether the text changed.
    bool updateText() REQUIRES(mutex_);
    template <typename Change>
    void change(Change change) EXCLUDES(mutex_);

    mutable Mutex mutex_;
    bool helo_ GUARDED_BY(mutex_) = true;
    bool lcu_ GUARDED_BY(mutex_) = false;
    bool dumb_ GUARDED_BY(mutex_) = false;
    bool debug_ GUARDED_BY(mutex_) = false;
    bool offline_ GUARDED_BY(mutex_) = false;
    bool stalled_ GUARDED_BY(mutex_) = false;
    std::string text_ GUARDED_BY(mutex_) = "HELO ";
    std::atomic<StatusObserver*> observer_{nullptr};
};

}  // namespace qel
