#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace qel {

class Logger;
class ReplySocket;

// One IPv4 UDP socket bound to a control-channel interface given as
// "address:port" ("*" for every local address). Receiving is the
// control-channel thread's; this class binds, replies and closes.
class Listener {
public:
    // Raises std::runtime_error naming the interface for a port that is
    // missing, no number or not in 1..65535, an address that is not
    // dotted-decimal IPv4, or a failed bind.
    Listener(const std::string& interface, Logger& log);

    // The same errors for each interface's text, without a socket, and for
    // an interface listed twice or overlapping another (the same port on
    // every address and on one of them): what a start would fail to bind.
    static void checkInterfaces(const std::vector<std::string>& interfaces);

    // Whether the interface's address can be bound on this machine, bound
    // with port 0 for a moment: its own port may be held by the running
    // daemon. The start's bind error.
    static void checkBindable(const std::string& interface);
    virtual ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Closes the socket once, with the "[LISTENER] closing socket #N" line.
    virtual void close();

    // One datagram with the text's bytes; the platform's result.
    int send(const sockaddr_in& to, const std::string& text);

    // The dotted-decimal address without the port.
    static std::string addressText(const sockaddr_in& address);

    // -1 once closed.
    int descriptor() const { return fd_.get(); }

    // The socket for replies that may come after the close, from any thread.
    const std::shared_ptr<const ReplySocket>& replySocket() const { return replySocket_; }

    // The port the socket is bound to (the system's choice for port 0).
    int boundPort() const;

private:
    UniqueFd fd_;
    std::shared_ptr<const ReplySocket> replySocket_;
};

}  // namespace qel
