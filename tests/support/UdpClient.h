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

    // One datagram to port on 127.0.0.1 (or the given loopback address).
    void send(int port, const std::string& text, const std::string& address = "127.0.0.1") const;

    // The next datagram, or nothing after the time-out.
    std::optional<std::string> receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // A UDP port on 127.0.0.1 for a program to bind: free a moment ago and
    // outside the kernel's range for automatic ports, so that no socket bound
    // to port 0 (here or in another process) gets it meanwhile. Another
    // program may still bind it first: whoever binds it retries with another
    // on "Address already in use".
    static int freePort();

private:
    UniqueFd fd_;
};

}  // namespace qel::test
