#pragma once

namespace qel {

// A model's serial line as its definition file gives it: speed, character
// format, the read time-out and the pause after each command (both in
// milliseconds). The "serial." keys of the main configuration override
// them when the line is opened.
struct LineSettings {
    int baudrate = 0;
    int bytesize = 8;
    int parity = 0;  // 0 none, 1 odd, 2 even
    int stopbits = 1;
    int timeout = 0;
    int delay = 0;

    bool operator==(const LineSettings& other) const;

    // The six parameters, one flushed line each.
    void dump() const;
};

}  // namespace qel
