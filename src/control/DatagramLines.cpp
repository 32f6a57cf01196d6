#include "DatagramLines.h"

namespace qel {

std::vector<std::string> DatagramLines::split(const std::string& datagram) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < datagram.size()) {
        auto end = datagram.find('\n', from);
        if (end == std::string::npos) {
            end = datagram.size();
        }
        lines.push_back(datagram.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

}  // namespace qel
