#include "TcpRelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qel::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      wake_(::eventfd(0, EFD_CLOEXEC)) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!listener_.isValid() || !wake_.isValid() ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen for the TCP relay");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) {
    }
    thread_.join();
}

void TcpRelay::run() {
    struct Pair {
        UniqueFd client;
        UniqueFd server;
    };
    std::vector<Pair> pairs;
    for (;;) {
        std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        for (const auto& pair : pairs) {
            fds.push_back({pair.client.get(), POLLIN, 0});
            fds.push_back({pair.server.get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        std::vector<bool> ended(pairs.size(), false);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            for (int side = 0; side < 2; ++side) {
                if (fds[2 + 2 * i + side].revents == 0) {
                    continue;
                }
                const int from = side == 0 ? pairs[i].client.get() : pairs[i].server.get();
                const int to = side == 0 ? pairs[i].server.get() : pairs[i].client.get();
                char buffer[65536];
                const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
                if (got <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(got))) {
                    ended[i] = true;
                }
            }
        }
        for (std::size_t i = pairs.size(); i-- > 0;) {
            if (ended[i]) {
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[1].revents != 0) {
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.isValid()) {
                continue;
            }
            ++connections_;
            const int target = target_;
            UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in address = loopback(target);
            if (target != 0 && ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address),
                                         sizeof address) == 0) {
                pairs.push_back({std::move(client), std::move(server)});
            }
        }
    }
}

}  // namespace qel::test
