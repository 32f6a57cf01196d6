#include "UdpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qel::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

UniqueFd boundSocket(const char* from = "127.0.0.1") {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    if (inet_pton(AF_INET, from, &address.sin_addr) != 1) {
        throw std::runtime_error(std::string("no IPv4 address: ") + from);
    }
    if (!fd.isValid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("udp socket: ") + std::strerror(errno));
    }
    return fd;
}

}  // namespace

UdpClient::UdpClient() : fd_(boundSocket()) {}

UdpClient::UdpClient(const std::string& address) : fd_(boundSocket(address.c_str())) {}

void UdpClient::send(int port, const std::string& text) const {
    const sockaddr_in to = loopback(port);
    if (::sendto(fd_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }
}

std::optional<std::string> UdpClient::receive(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

int UdpClient::freePort() {
    const UniqueFd fd = boundSocket();
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

}  // namespace qel::test
