#include "StatusFlags.h"

#include "MutexLocker.h"

namespace qel {

// Every setter recomputes the text under the same lock as the change, so a
// reader never sees a text that does not match the flags.

void StatusFlags::updateText() {
    text_.clear();
    if (helo_) {
        text_ += "HELO ";
    }
    if (lcu_) {
        text_ += "LCU ";
    }
    if (dumb_) {
        text_ += "DUMB ";
    }
    if (debug_) {
        text_ += "DEBUG";
    }
    if (offline_) {
        text_ += "OFFLINE ";
    }
}

void StatusFlags::setDumb(bool dumb) {
    MutexLocker lock(mutex_);
    dumb_ = dumb;
    updateText();
}

void StatusFlags::setDebug(bool debug) {
    MutexLocker lock(mutex_);
    debug_ = debug;
    updateText();
}

void StatusFlags::setOffline(bool offline) {
    MutexLocker lock(mutex_);
    offline_ = offline;
    updateText();
}

void StatusFlags::setLcu() {
    MutexLocker lock(mutex_);
    lcu_ = true;
    updateText();
}

void StatusFlags::setHelo() {
    MutexLocker lock(mutex_);
    helo_ = true;
    updateText();
}

void StatusFlags::clearFlags() {
    MutexLocker lock(mutex_);
    lcu_ = false;
    helo_ = false;
    updateText();
}

void StatusFlags::reset() {
    MutexLocker lock(mutex_);
    dumb_ = false;
    debug_ = false;
    offline_ = false;
    lcu_ = false;
    helo_ = true;
    updateText();
}

std::string StatusFlags::text() const {
    MutexLocker lock(mutex_);
    return text_;
}

}  // namespace qel
