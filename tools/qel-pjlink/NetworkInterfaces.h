#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace qel {

// What the search answers need to know of this machine's interfaces:
// hardware addresses as "12:34:56:78:9A:BC", and where a broadcast goes.
class NetworkInterfaces {
public:
    // The hardware address of the interface with that index; all zeros for
    // one without (loopback), empty when there is no such interface.
    static std::string macOfIndex(int index);

    // The hardware address of the interface that holds the IPv4 address; for
    // 0.0.0.0 the first interface that is up, not loopback and has one.
    static std::string macOfAddress(in_addr address);

    // The broadcast address for a socket bound to the address: the
    // interface's, or 255.255.255.255 for 0.0.0.0; nothing on an interface
    // without broadcast (loopback).
    static std::optional<in_addr> broadcastFor(in_addr address);
};

}  // namespace qel
