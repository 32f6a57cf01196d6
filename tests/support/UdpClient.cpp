#include "UdpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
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

void UdpClient::send(int port, const std::string& text, const std::string& address) const {
    sockaddr_in to = loopback(port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        throw std::runtime_error("no IPv4 address: " + address);
    }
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
    int first = 32768;  // the kernel's range for automatic ports
    int last = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
    // Below that range where there is room, above it otherwise.
    const bool below = first >= 12000;
    std::uniform_int_distribution<int> pick(below ? 10000 : last + 1, below ? first - 1 : 65535);
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        int port = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            port = pick(random);
        }
        const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = loopback(port);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return port;
        }
    }
    throw std::runtime_error("no free UDP port on 127.0.0.1");
}

}  // namespace qel::test
