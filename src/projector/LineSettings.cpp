#include "LineSettings.h"

#include <string>

#include "Console.h"

namespace qel {

bool LineSettings::operator==(const LineSettings& other) const {
    return baudrate == other.baudrate && bytesize == other.bytesize && parity == other.parity &&
           stopbits == other.stopbits && timeout == other.timeout && delay == other.delay;
}

void LineSettings::dump() const {
    Console::line("  baudrate: " + std::to_string(baudrate));
    Console::line("  bytesize: " + std::to_string(bytesize));
    Console::line("     delay: " + std::to_string(delay));
    Console::line("    parity: " + std::to_string(parity));
    Console::line("  stopbits: " + std::to_string(stopbits));
    Console::line("   timeout: " + std::to_string(timeout));
}

}  // namespace qel
