#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace qel::test {

// A UDP socket on 127.0.0.1 for talking to the daemon as a client does.
class UdpClient {
public:
    UdpClient();
    // Sending from another loopback address, such as 127.0.0.2.
    explicit UdpClient(const std::string& address);

    // One datagram to 127.0.0.1:port.
    void send(int port, const std::string& text) const;

    // The next datagram, or nothing after the time-out.
    std::optional<std::string> receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // A UDP port on 127.0.0.1 that was free a moment ago.
    static int freePort();

private:
    UniqueFd fd_;
};

}  // namespace qel::test
