#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace qel::test {

// A UDP socket bound to a free port on 127.0.0.1 that stands where the
// daemon would: it receives what a client sends and answers it, or stays
// silent.
class UdpServer {
public:
    UdpServer();

    int port() const { return port_; }

    // The next datagram, or nothing after the time-out.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // One datagram to the sender of the last datagram received.
    void reply(const std::string& text) const;

private:
    UniqueFd fd_;
    int port_ = 0;
    sockaddr_in sender_{};
};

}  // namespace qel::test
