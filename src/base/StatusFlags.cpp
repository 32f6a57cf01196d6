#include "StatusFlags.h"

#include "Mutex.h"
#include "MutexLocker.h"

namespace qel {

namespace {

struct FlagState {
    Mutex mutex;
    bool helo GUARDED_BY(mutex) = true;
    bool lcu GUARDED_BY(mutex) = false;
    bool dumb GUARDED_BY(mutex) = false;
    bool debug GUARDED_BY(mutex) = false;
    bool offline GUARDED_BY(mutex) = false;
    std::string text GUARDED_BY(mutex) = "HELO ";

    void updateFlagsText() REQUIRES(mutex) {
        text.clear();
        if (helo) {
            text += "HELO ";
        }
        if (lcu) {
            text += "LCU ";
        }
        if (dumb) {
            text += "DUMB ";
        }
        if (debug) {
            text += "DEBUG";
        }
        if (offline) {
            text += "OFFLINE ";
        }
    }
};

FlagState& state() {
    static FlagState instance;
    return instance;
}

}  // namespace

// Every setter recomputes the text under the same lock as the change, so a
// reader never sees a text that does not match the flags.

void StatusFlags::setDumb(bool dumb) {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.dumb = dumb;
    s.updateFlagsText();
}

void StatusFlags::setDebug(bool debug) {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.debug = debug;
    s.updateFlagsText();
}

void StatusFlags::setOffline(bool offline) {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.offline = offline;
    s.updateFlagsText();
}

void StatusFlags::setLcu() {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.lcu = true;
    s.updateFlagsText();
}

void StatusFlags::setHelo() {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.helo = true;
    s.updateFlagsText();
}

void StatusFlags::clearFlags() {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.lcu = false;
    s.helo = false;
    s.updateFlagsText();
}

void StatusFlags::reset() {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    s.dumb = false;
    s.debug = false;
    s.offline = false;
    s.lcu = false;
    s.helo = true;
    s.updateFlagsText();
}

std::string StatusFlags::flagsText() {
    FlagState& s = state();
    MutexLocker lock(s.mutex);
    return s.text;
}

}  // namespace qel
