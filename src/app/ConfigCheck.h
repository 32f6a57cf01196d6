#pragma once

#include <string>

namespace qel {

// Reads everything a start reads (the main configuration, the log file's
// path, the definition file and the model in it, the command overrides, the
// serial settings and device, the lens memory file and the lens keys, the
// control-channel entries and the sender allow-list) without opening the
// port, binding the daemon's ports or writing a file, so that a
// configuration can be checked before a running daemon is told to load it:
// what passes starts.
class ConfigCheck {
public:
    // An empty path means the default configuration, read as a start without
    // an argument reads it. Prints "configuration ok: <path>" and the model's
    // name or "dumb mode" (and a line for a serial device that is not
    // there), or the "ERROR: " line a start would print; the exit status, 0
    // or 1.
    static int run(const std::string& path);

private:
    struct Verdict {
        std::string model;  // empty for dumb mode
        std::string missingDevice;
    };

    // Raises what a start raises.
    static Verdict check(const std::string& path);
};

}  // namespace qel
