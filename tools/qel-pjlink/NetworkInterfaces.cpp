#include "NetworkInterfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace qel {

namespace {

using Addresses = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;

Addresses addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        list = nullptr;
    }
    return Addresses(list, ::freeifaddrs);
}

std::string format(const sockaddr_ll& link) {
    unsigned char bytes[6] = {};
    std::memcpy(bytes, link.sll_addr, link.sll_halen >= 6 ? 6 : link.sll_halen);
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

// The hardware address of the named interface.
std::string macOfName(const ifaddrs* list, const char* name) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET &&
            std::strcmp(entry->ifa_name, name) == 0) {
            return format(*reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr));
        }
    }
    return "00:00:00:00:00:00";
}

const ifaddrs* holding(const ifaddrs* list, in_addr address) {
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                address.s_addr) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string NetworkInterfaces::macOfIndex(int index) {
    const Addresses list = addresses();
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET) {
            const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (link.sll_ifindex == index) {
                return format(link);
            }
        }
    }
    return {};
}

std::string NetworkInterfaces::macOfAddress(in_addr address) {
    const Addresses list = addresses();
    if (address.s_addr == htonl(INADDR_ANY)) {
        for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET &&
                (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK)) {
                return format(*reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr));
            }
        }
        return "00:00:00:00:00:00";
    }
    const ifaddrs* entry = holding(list.get(), address);
    return entry ? macOfName(list.get(), entry->ifa_name) : "00:00:00:00:00:00";
}

std::optional<in_addr> NetworkInterfaces::broadcastFor(in_addr address) {
    if (address.s_addr == htonl(INADDR_ANY)) {
        in_addr all{};
        all.s_addr = htonl(INADDR_BROADCAST);
        return all;
    }
    const Addresses list = addresses();
    const ifaddrs* entry = holding(list.get(), address);
    if (!entry || !(entry->ifa_flags & IFF_BROADCAST) || !entry->ifa_broadaddr) {
        return std::nullopt;
    }
    return reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr;
}

}  // namespace qel
