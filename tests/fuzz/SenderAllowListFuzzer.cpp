// Fuzz target for the sender allow-list: any text parses or is refused with
// a message naming the key, never a crash. A parsed list holds only what
// the dotted-decimal form allows, lets in the first and last address of each
// range its entries name, and lets in exactly what one of its entries would
// let in alone.

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "SenderAllowList.h"
#include "StringUtil.h"

using namespace qel;

namespace {

struct Range {
    std::uint32_t first;  // host byte order
    std::uint32_t last;
};

std::vector<std::string> entries(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        out.push_back(StringUtil::trim(text.substr(from, comma - from)));
        if (comma == std::string::npos) {
            return out;
        }
        from = comma + 1;
    }
}

// The range an accepted entry names, read here by hand.
bool readRange(const std::string& entry, Range& range) {
    const auto slash = entry.find('/');
    if (entry.find_first_not_of("0123456789./") != std::string::npos ||
        std::count(entry.begin(), entry.end(), '/') > 1) {
        return false;
    }
    in_addr address{};
    if (inet_pton(AF_INET, entry.substr(0, slash).c_str(), &address) != 1) {
        return false;
    }
    int prefix = 32;
    if (slash != std::string::npos) {
        const std::string bits = entry.substr(slash + 1);
        if (bits.empty() || bits.size() > 2) {
            return false;
        }
        prefix = std::stoi(bits);
        if (prefix > 32) {
            return false;
        }
    }
    const std::uint64_t size = std::uint64_t{1} << (32 - prefix);
    range.first = static_cast<std::uint32_t>(ntohl(address.s_addr) & ~(size - 1));
    range.last = static_cast<std::uint32_t>(range.first + (size - 1));
    return true;
}

bool allows(const SenderAllowList& list, std::uint32_t hostOrder) {
    return list.allows(htonl(hostOrder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SenderAllowList list;
    try {
        list = SenderAllowList::parse(text);
    } catch (const std::runtime_error& error) {
        if (std::string(error.what()).rfind("controlchannel.allow: bad entry \"", 0) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (StringUtil::trim(text).empty()) {
        if (!list.empty() || !allows(list, 0) || !allows(list, 0xffffffffu)) {
            __builtin_trap();  // an empty list serves every sender
        }
        return 0;
    }
    if (list.empty()) {
        __builtin_trap();
    }
    const std::vector<std::string> named = entries(text);
    std::vector<std::uint32_t> probes;
    std::vector<SenderAllowList> singles;
    for (const std::string& entry : named) {
        Range range{};
        if (!readRange(entry, range)) {
            __builtin_trap();  // accepted an entry outside the dotted-decimal form
        }
        if (!allows(list, range.first) || !allows(list, range.last)) {
            __builtin_trap();
        }
        const SenderAllowList single = SenderAllowList::parse(entry);
        if (range.first != 0 && allows(single, range.first - 1)) {
            __builtin_trap();
        }
        if (range.last != 0xffffffffu && allows(single, range.last + 1)) {
            __builtin_trap();
        }
        singles.push_back(single);
        // The ends of the first few ranges are enough to probe the union with.
        if (probes.size() < 64) {
            probes.insert(probes.end(), {range.first, range.last, range.first - 1, range.last + 1});
        }
    }
    // The list lets in what one of its entries lets in, and nothing else.
    for (const std::uint32_t probe : probes) {
        bool any = false;
        for (const auto& single : singles) {
            any = any || allows(single, probe);
        }
        if (allows(list, probe) != any) {
            __builtin_trap();
        }
    }
    return 0;
}
