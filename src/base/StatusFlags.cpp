#include "StatusFlags.h"

#include "MutexLocker.h"

namespace qel {

// Every setter recomputes the text under the same lock as the change, so a
// reader never sees a text that does not match the flags.

bool StatusFlags::updateText() {
    std::string text;
    if (helo_) {
        text += "HELO ";
    }
    if (lcu_) {
        text += "LCU ";
    }
    if (dumb_) {
        text += "DUMB ";
    }
    if (debug_) {
        text += "DEBUG";
    }
    if (offline_) {
        text += "OFFLINE ";
    }
    if (text == text_) {
        return false;
    }
    text_ = std::move(text);
    return true;
}

template <typename Change>
void StatusFlags::change(Change change) {
    bool changed;
    {
        MutexLocker lock(mutex_);
        change();
        changed = updateText();
    }
    if (changed) {
        statusChanged();
    }
}

void StatusFlags::setDumb(bool dumb) {
    change([&]() REQUIRES(mutex_) { dumb_ = dumb; });
}

void StatusFlags::setDebug(bool debug) {
    change([&]() REQUIRES(mutex_) { debug_ = debug; });
}

void StatusFlags::setOffline(bool offline) {
    change([&]() REQUIRES(mutex_) { offline_ = offline; });
}

void StatusFlags::setLcu() {
    change([&]() REQUIRES(mutex_) { lcu_ = true; });
}

void StatusFlags::setHelo() {
    change([&]() REQUIRES(mutex_) { helo_ = true; });
}

void StatusFlags::clearFlags() {
    change([&]() REQUIRES(mutex_) {
        lcu_ = false;
        helo_ = false;
    });
}

void StatusFlags::reset() {
    change([&]() REQUIRES(mutex_) {
        dumb_ = false;
        debug_ = false;
        offline_ = false;
        stalled_ = false;
        lcu_ = false;
        helo_ = true;
    });
}

void StatusFlags::setStalled(bool stalled) {
    MutexLocker lock(mutex_);
    stalled_ = stalled;
}

bool StatusFlags::isStalled() const {
    MutexLocker lock(mutex_);
    return stalled_;
}

bool StatusFlags::isOffline() const {
    MutexLocker lock(mutex_);
    return offline_;
}

bool StatusFlags::isDebug() const {
    MutexLocker lock(mutex_);
    return debug_;
}

bool StatusFlags::isDumb() const {
    MutexLocker lock(mutex_);
    return dumb_;
}

std::string StatusFlags::text() const {
    MutexLocker lock(mutex_);
    return text_;
}

}  // namespace qel
