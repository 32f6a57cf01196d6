#include "RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qel::test {

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in peer = address;
    peer.sin_port = htons(9);  // discard; nothing is ever sent there
    socklen_t length = sizeof address;
    if (!fd_.isValid() ||
        ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("refusing port: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
}

}  // namespace qel::test
