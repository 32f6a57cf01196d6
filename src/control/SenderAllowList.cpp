#include "SenderAllowList.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "StringUtil.h"

namespace qel {

namespace {

[[noreturn]] void refuse(const std::string& entry) {
    throw std::runtime_error("controlchannel.allow: bad entry \"" + StringUtil::escape(entry) +
                             "\" (expected an IPv4 address such as 192.168.10.5 or a range "
                             "such as 192.168.10.0/24)");
}

}  // namespace

SenderAllowList SenderAllowList::parse(const std::string& text) {
    SenderAllowList list;
    if (StringUtil::trim(text).empty()) {
        return list;
    }
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        const std::string entry = StringUtil::trim(
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        const auto slash = entry.find('/');
        const std::string address = entry.substr(0, slash);
        in_addr parsed{};
        // inet_pton takes exactly four decimal parts, each 0..255.
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            refuse(entry);
        }
        int prefix = 32;
        if (slash != std::string::npos) {
            const std::string bits = entry.substr(slash + 1);
            if (bits.empty() || bits.size() > 2 ||
                bits.find_first_not_of("0123456789") != std::string::npos) {
                refuse(entry);
            }
            prefix = std::stoi(bits);
            if (prefix > 32) {
                refuse(entry);
            }
        }
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        list.ranges_.emplace_back(ntohl(parsed.s_addr) & mask, mask);
        if (comma == std::string::npos) {
            return list;
        }
        from = comma + 1;
    }
}

bool SenderAllowList::allows(std::uint32_t networkOrderAddress) const {
    if (ranges_.empty()) {
        return true;
    }
    const std::uint32_t address = ntohl(networkOrderAddress);
    for (const auto& [network, mask] : ranges_) {
        if ((address & mask) == network) {
            return true;
        }
    }
    return false;
}

}  // namespace qel
