#include "PjlinkSearch.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Console.h"
#include "NetworkInterfaces.h"

namespace qel {

PjlinkSearch::PjlinkSearch(in_addr address, int port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      address_(address),
      port_(port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    const int on = 1;
    if (!fd_.isValid() || ::setsockopt(fd_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        throw std::runtime_error(std::string("search: cannot bind UDP ") + text + ":" +
                                 std::to_string(port) + ": " + std::strerror(errno));
    }
}

void PjlinkSearch::receive() {
    for (;;) {
        char data[64];
        char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        sockaddr_in from{};
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nothing more waits (or an error the next datagram may not have)
        }
        std::string text(data, static_cast<std::size_t>(got) < sizeof data
                                   ? static_cast<std::size_t>(got)
                                   : sizeof data);
        if (static_cast<std::size_t>(got) > sizeof data || text != "%2SRCH\r") {
            continue;
        }
        int index = 0;
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(item), sizeof info);
                index = info.ipi_ifindex;
            }
        }
        std::string mac = NetworkInterfaces::macOfIndex(index);
        if (mac.empty()) {
            mac = NetworkInterfaces::macOfAddress(address_);
        }
        const std::string answer = "%2ACKN=" + mac + "\r";
        ::sendto(fd_.get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

void PjlinkSearch::announce() {
    const auto broadcast = NetworkInterfaces::broadcastFor(address_);
    if (!broadcast) {
        Console::line("qel-pjlink: no %2LKUP sent: the listening interface has no broadcast");
        return;
    }
    const std::string line = "%2LKUP=" + NetworkInterfaces::macOfAddress(address_) + "\r";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = *broadcast;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
    if (::sendto(fd_.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        Console::line(std::string("qel-pjlink: %2LKUP to ") + text +
                      " not sent: " + std::strerror(errno));
        return;
    }
    Console::line("qel-pjlink: sent " + line.substr(0, line.size() - 1) + " to " + text + ":" +
                  std::to_string(port_));
}

}  // namespace qel
