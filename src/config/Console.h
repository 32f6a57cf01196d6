#pragma once

#include <string>

namespace qel {

// Standard output for the daemon's console lines. Each call is one locked
// stdio write followed by a flush, so that threads printing at the same time
// never mix characters within one call.
class Console {
public:
    // The text as it is, without a line end (a tag in front of an echoed log line).
    static void write(const std::string& text);

    // The text and a line feed.
    static void line(const std::string& text);
};

}  // namespace qel
