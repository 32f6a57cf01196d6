#pragma once

#include "UniqueFd.h"

namespace qel::test {

// A UDP port on 127.0.0.1 where a datagram is refused ("Connection refused"
// for its sender), held for as long as this lives: its socket is connected
// elsewhere, so it takes no datagram, and no other program can bind the port.
class RefusingPort {
public:
    RefusingPort();

    int port() const { return port_; }

private:
    UniqueFd fd_;
    int port_ = 0;
};

}  // namespace qel::test
