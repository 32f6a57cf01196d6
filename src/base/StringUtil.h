#pragma once

#include <string>

namespace qel {

// Small routines shared by the subsystems. Byte strings and texts are the
// same type and may hold any byte, zero included.
class StringUtil {
public:
    // The characters trim removes from both ends.
    static constexpr const char* trimSet = " \t\r\n";

    static std::string trim(const std::string& text);

    // Printable ASCII (20..7E) as is, every other byte as \xhh (lower case).
    static std::string escape(const std::string& bytes);

    // "[41 0d ff]"; "[]" for no bytes.
    static std::string hexList(const std::string& bytes);

    // Turns \xhh (x in either case) into the byte; everything else is copied.
    // Raises std::invalid_argument("stoi") for an escape whose two characters
    // begin with no hexadecimal digit.
    static std::string unescape(const std::string& text);
};

// Suspends the calling thread; a negative duration returns at once. An
// interrupting signal ends the sleep early.
void sleepMs(int milliseconds);

}  // namespace qel
