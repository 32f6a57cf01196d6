#pragma once

#include <string>

namespace qel::test {

// A client's line as the daemon gets it: "@<tag> <line>".
struct TaggedLine {
    std::string tag;  // empty when the line carries none
    std::string line;

    // Takes a datagram apart; an untagged one is all line.
    static TaggedLine split(const std::string& datagram);
};

}  // namespace qel::test
