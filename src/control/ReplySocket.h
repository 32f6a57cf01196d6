#pragma once

#include <netinet/in.h>

#include <string>

#include "UniqueFd.h"

namespace qel {

// A listener's socket as the senders of late replies hold it: its own
// descriptor of the same socket, so that an outcome settled on another
// thread, or after the listener stopped receiving, still goes out from the
// address the command came to, and never through a descriptor number that
// was closed and reused meanwhile.
class ReplySocket {
public:
    // A second descriptor of the socket; raises std::system_error.
    explicit ReplySocket(int socket);

    // One datagram; false when it could not be sent.
    bool send(const sockaddr_in& to, const std::string& text) const;

    // The address and port the socket is bound to.
    const sockaddr_in& local() const { return local_; }

private:
    UniqueFd fd_;
    sockaddr_in local_{};
};

}  // namespace qel
