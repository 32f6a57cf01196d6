#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "UniqueFd.h"

namespace qel::test {

// A TCP port on 127.0.0.1 that stays the same while what stands behind it
// comes and goes: each connection is relayed to the target port, or, with
// none set or none listening there, closed at once. A broker killed behind it
// closes its relayed connections as it would its own; a new one started on
// another port takes the next connections.
class TcpRelay {
public:
    TcpRelay();  // on a port the kernel picks, held until the relay goes
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }

    // Where the next connections go; 0 for nowhere.
    void target(int port) { target_ = port; }

    // How many connections came so far.
    std::size_t connections() const { return connections_; }

private:
    void run();

    UniqueFd listener_;
    UniqueFd wake_;  // an eventfd: the relay ends
    int port_ = 0;
    std::atomic<int> target_{0};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

}  // namespace qel::test
