#include "Listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Console.h"
#include "Logger.h"
#include "StringUtil.h"

namespace qel {

namespace {

struct Endpoint {
    sockaddr_in socketAddress{};
    std::string address;
    std::string portText;
    int port = 0;
};

Endpoint parseInterface(const std::string& interface) {
    Endpoint endpoint;
    const auto colon = interface.find(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("[LISTENER] port missing in interface: " + interface);
    }
    endpoint.address = StringUtil::trim(interface.substr(0, colon));
    endpoint.portText = StringUtil::trim(interface.substr(colon + 1));
    endpoint.port = std::stoi(endpoint.portText);
    if (endpoint.address == "*") {
        endpoint.address = "0.0.0.0";
    }
    endpoint.socketAddress.sin_family = AF_INET;
    endpoint.socketAddress.sin_port = htons(static_cast<std::uint16_t>(endpoint.port & 0xffff));
    errno = 0;
    if (inet_pton(AF_INET, endpoint.address.c_str(), &endpoint.socketAddress.sin_addr) != 1) {
        throw std::runtime_error("[LISTENER] IP address " + endpoint.address +
                                 " could not be converted: " + std::strerror(errno));
    }
    return endpoint;
}

}  // namespace

void Listener::checkInterface(const std::string& interface) {
    parseInterface(interface);
}

Listener::Listener(const std::string& interface, Logger& log) {
    const Endpoint endpoint = parseInterface(interface);
    const sockaddr_in& socketAddress = endpoint.socketAddress;
    const std::string& address = endpoint.address;
    const std::string& portText = endpoint.portText;
    const int port = endpoint.port;

    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&socketAddress),
               sizeof socketAddress) != 0) {
        const int error = errno;
        fd_.reset();
        throw std::runtime_error(std::string("[LISTENER] socket bind failed: ") +
                                 std::strerror(error));
    }

    // The address bytes last first, as the number reads in memory on the board.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&socketAddress.sin_addr);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[3], bytes[2], bytes[1], bytes[0]);
    Console::line("[LISTENER] created socket #" + std::to_string(fd_.get()) + " @ " + address +
                  ":" + std::to_string(port) + " (" + hex + ")");
    log.log("listening on " + address + ":" + portText);
}

Listener::~Listener() {
    Listener::close();
}

void Listener::close() {
    if (fd_.isValid()) {
        Console::line("[LISTENER] closing socket #" + std::to_string(fd_.get()));
        fd_.reset();
    }
}

int Listener::send(const sockaddr_in& to, const std::string& text) {
    return static_cast<int>(::sendto(fd_.get(), text.data(), text.size(), 0,
                                     reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

std::string Listener::addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

int Listener::boundPort() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return -1;
    }
    return ntohs(bound.sin_port);
}

}  // namespace qel
