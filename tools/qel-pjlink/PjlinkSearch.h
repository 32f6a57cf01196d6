#pragma once

#include <netinet/in.h>

#include <string>

#include "UniqueFd.h"

namespace qel {

// The class 2 search on UDP: answers "%2SRCH" with "%2ACKN=" and the
// hardware address of the interface the search came in on, and announces
// this projector once with "%2LKUP=" and its address.
class PjlinkSearch {
public:
    // Binds the address and port. Raises std::runtime_error.
    PjlinkSearch(in_addr address, int port);

    int fd() const { return fd_.get(); }

    // Answers the datagrams that wait; never blocks.
    void receive();

    // Broadcasts "%2LKUP=<address>" to the port; a line on the console
    // says where, or why it could not.
    void announce();

private:
    UniqueFd fd_;
    in_addr address_;
    int port_;
};

}  // namespace qel
