#pragma once

#include <string>
#include <vector>

namespace qel {

// The projectors of a venue that one qel-web shows together: "fleet =
// Name@host:port, ..." in its configuration.
class FleetList {
public:
    static constexpr std::size_t maxNameLength = 32;
    static constexpr std::size_t maxMembers = 100;

    struct Member {
        std::string name;  // 1..32 of A-Z a-z 0-9 _ - .
        std::string host;  // an IPv4 address or a host name
        int port = 0;      // 1..65535
        std::string endpoint() const { return host + ":" + std::to_string(port); }
    };

    // The members in the order given; an empty text gives none. Raises
    // std::runtime_error naming the entry at fault: an empty entry, a name
    // or address missing or malformed, a port out of range, a name or an
    // address given twice, more than maxMembers.
    static std::vector<Member> parse(const std::string& text);
};

}  // namespace qel
