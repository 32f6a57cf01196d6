#pragma once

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
};

}  // namespace qel
