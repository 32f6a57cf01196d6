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

std::string DatagramLines::wholeLines(const std::string& received, std::size_t size) {
    if (size <= received.size()) {
        return received;
    }
    const auto end = received.rfind('\n');
    return end == std::string::npos ? std::string() : received.substr(0, end + 1);
}

}  // namespace qel
