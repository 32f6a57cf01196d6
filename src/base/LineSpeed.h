#pragma once

#include <termios.h>

namespace qel {

// The standard RS-232 line speeds, 50 to 4000000 baud, and their terminal
// constants: what a port can be set to and a definition file may name.
class LineSpeed {
public:
    // The constant of a baud rate (B9600 for 9600); B0 for a rate the
    // standard table lacks.
    static speed_t of(int baudrate);
};

}  // namespace qel
