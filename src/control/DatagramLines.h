#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel {

// The command lines of one request datagram.
class DatagramLines {
public:
    // Split at each line feed; a line feed at the very end adds no empty
    // line, an empty datagram holds none. Carriage returns stay in the lines
    // (the command parser takes them for blank space).
    static std::vector<std::string> split(const std::string& datagram);

    // Of a datagram of size bytes that arrived cut to the first of them
    // (received), the part that holds whole lines: up to its last line feed,
    // since the line after it may be cut short (nothing without one). All
    // of it when nothing was cut.
    static std::string wholeLines(const std::string& received, std::size_t size);
};

}  // namespace qel
