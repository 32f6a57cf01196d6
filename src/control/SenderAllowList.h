#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// The senders the control channel serves: IPv4 addresses and CIDR ranges
// ("127.0.0.1, 192.168.10.0/24"). An empty list serves every sender.
class SenderAllowList {
public:
    // Every sender.
    SenderAllowList() = default;

    // Comma-separated entries, blanks around them ignored; an empty text
    // allows every sender. Raises std::runtime_error naming the first entry
    // that is no dotted-decimal address or range.
    static SenderAllowList parse(const std::string& text);

    // The address in network byte order, as a socket address holds it.
    bool allows(std::uint32_t networkOrderAddress) const;

    bool empty() const { return ranges_.empty(); }

private:
    // Network and mask, host byte order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
};

}  // namespace qel
