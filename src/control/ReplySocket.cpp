#include "ReplySocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "RetryOnInterrupt.h"

namespace qel {

ReplySocket::ReplySocket(int socket) : fd_(::fcntl(socket, F_DUPFD_CLOEXEC, 0)) {
    if (!fd_.isValid()) {
        throw std::system_error(errno, std::generic_category(), "[LISTENER] reply socket");
    }
    socklen_t length = sizeof local_;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local_), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "[LISTENER] reply socket");
    }
}

bool ReplySocket::send(const sockaddr_in& to, const std::string& text) const {
    const ssize_t sent = retryOnInterrupt([&] {
        return ::sendto(fd_.get(), text.data(), text.size(), MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    return sent == static_cast<ssize_t>(text.size());
}

}  // namespace qel
