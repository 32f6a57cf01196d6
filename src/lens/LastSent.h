#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <string>

#include "Mutex.h"

namespace qel {

class Command;

// What was last sent through the daemon of the commands whose effect a
// panel shows (power, shutter, the mutes, the input, freeze), and when. The
// projector reports none of it: this is what was sent, not what it is.
class LastSent {
public:
    enum What : std::size_t {
        power,
        shutter,
        pictureMute,
        avMute,
        soundMute,
        input,
        freeze,
        count
    };

    struct Entry {
        bool set = false;
        std::string value;     // "on", "off", "open", "closed", or the input's number
        bool numeric = false;  // the value is a number
        std::time_t at = 0;    // when its bytes went out
    };

    // A command whose bytes went out whole, when it is one of those.
    void record(const Command& command) EXCLUDES(mutex_);

    std::array<Entry, count> entries() const EXCLUDES(mutex_);

    // "power", "shutter", "picturemute", "avmute", "soundmute", "input", "freeze".
    static const char* key(What what);

private:
    mutable Mutex mutex_;
    std::array<Entry, count> entries_ GUARDED_BY(mutex_);
};

}  // namespace qel
