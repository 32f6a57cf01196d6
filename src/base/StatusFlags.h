#pragma once

#include <string>

namespace qel {

// The process-wide flags of the status reply: HELO (lens activity since a
// client last looked), LCU (lens memory written), DUMB (no projector model)
// DEBUG (no serial port) and OFFLINE (the serial device is gone). They sit on the ground floor so
// that the serial and lens code can set them; the control channel's Status adds the axes and the
// reply line on top.
class StatusFlags {
public:
    static void setDumb(bool dumb);
    static void setDebug(bool debug);
    static void setLcu();
    static void setHelo();
    // Set while the serial device is lost; only the serial connector changes it.
    static void setOffline(bool offline);

    // Clears HELO and LCU; DUMB, DEBUG and OFFLINE describe the daemon's state and stay.
    static void clearFlags();

    // Back to the state of a fresh start: only HELO set.
    static void reset();

    // "HELO ", "LCU ", "DUMB ", "DEBUG" and "OFFLINE " for the flags that are
    // set, in that order; always matches the flags.
    static std::string flagsText();
};

}  // namespace qel
