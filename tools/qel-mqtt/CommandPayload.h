#pragma once

#include <cstddef>
#include <string>

namespace qel {

// What a message on a command topic asks for: one command line for the
// daemon, optionally after a client-chosen id ("@<id> <command line>", the
// id 1..16 of A-Z a-z 0-9 _ -) by which a second delivery of the same
// message is recognised. Anything else is refused with the reason, and
// nothing of it reaches the daemon.
class CommandPayload {
public:
    static constexpr std::size_t maxBytes = 2048;
    static constexpr std::size_t maxId = 16;

    static CommandPayload read(const std::string& bytes);

    // Whether the bytes are well-formed UTF-8 (no overlong form, surrogate
    // or code point past U+10FFFF).
    static bool isUtf8(const std::string& bytes);

    bool accepted() const { return refusal.empty(); }

    std::string id;       // empty when the payload carries none
    std::string line;     // the command line, when accepted
    std::string refusal;  // why not, otherwise
};

}  // namespace qel
