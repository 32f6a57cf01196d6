#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "UniqueFd.h"

namespace qel {

// Tells the service manager how the daemon is doing ("READY=1",
// "RELOADING=1", "STOPPING=1"): one datagram per state to the Unix socket
// named by $NOTIFY_SOCKET, a path or, starting with "@", an abstract name.
// Does nothing when the variable is unset or names no usable socket.
class ServiceNotifier {
public:
    // The socket named by $NOTIFY_SOCKET.
    ServiceNotifier();
    // The socket named by the text; none for null or an empty text.
    explicit ServiceNotifier(const char* socketName);

    bool enabled() const { return socket_.isValid(); }

    // Failures are not reported: the daemon works the same without a manager.
    void notify(const std::string& state) const;

private:
    UniqueFd socket_;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
};

}  // namespace qel
