#include "TaggedLine.h"

namespace qel::test {

TaggedLine TaggedLine::split(const std::string& datagram) {
    const auto space = datagram.find(' ');
    if (datagram.empty() || datagram[0] != '@' || space == std::string::npos) {
        return {"", datagram};
    }
    return {datagram.substr(1, space - 1), datagram.substr(space + 1)};
}

}  // namespace qel::test
