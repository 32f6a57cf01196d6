#include "Listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ConfigFile.h"
#include "Console.h"
#include "Logger.h"
#include "ReplySocket.h"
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
    const auto fault = [&](const std::string& what) {
        return std::runtime_error("[LISTENER] " + what + " in interface: " + interface);
    };
    if (colon == std::string::npos) {
        throw fault("port missing");
    }
    endpoint.address = StringUtil::trim(interface.substr(0, colon));
    endpoint.portText = StringUtil::trim(interface.substr(colon + 1));
    if (endpoint.portText.empty()) {
        throw fault("port missing");
    }
    // Read as every integer of the configuration; a port beyond 16 bits
    // would bind another one, and 0 one of the system's choice that no
    // client knows.
    switch (ConfigFile::readInteger(endpoint.portText, endpoint.port)) {
        case ConfigFile::Integer::read:
            break;
        case ConfigFile::Integer::none:
            throw fault("port \"" + StringUtil::escape(endpoint.portText) + "\" not a number");
        case ConfigFile::Integer::outOfRange:
            endpoint.port = -1;
            break;
    }
    if (endpoint.port < 1 || endpoint.port > 65535) {
        throw fault("port " + StringUtil::escape(endpoint.portText) + " out of range 1..65535");
    }
    if (endpoint.address == "*") {
        endpoint.address = "0.0.0.0";
    }
    endpoint.socketAddress.sin_family = AF_INET;
    endpoint.socketAddress.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    errno = 0;
    if (inet_pton(AF_INET, endpoint.address.c_str(), &endpoint.socketAddress.sin_addr) != 1) {
        throw std::runtime_error("[LISTENER] IP address " + endpoint.address +
                                 " could not be converted: " + std::strerror(errno));
    }
    return endpoint;
}

// A socket bound to the address; the error names the interface.
UniqueFd bound(const sockaddr_in& address, const std::string& interface) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        throw std::runtime_error(std::string("[LISTENER] socket bind failed: ") +
                                 std::strerror(error) + " (interface " + interface + ")");
    }
    return fd;
}

}  // namespace

void Listener::checkInterfaces(const std::vector<std::string>& interfaces) {
    std::vector<Endpoint> endpoints;
    for (const std::string& interface : interfaces) {
        const Endpoint endpoint = parseInterface(interface);
        const auto port = endpoint.socketAddress.sin_port;
        const auto address = endpoint.socketAddress.sin_addr.s_addr;
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            const sockaddr_in& other = endpoints[i].socketAddress;
            if (other.sin_port != port) {
                continue;
            }
            if (other.sin_addr.s_addr == address) {
                throw std::runtime_error("[LISTENER] interface " + interface + " listed twice");
            }
            // Every address takes the port on each of them.
            if (other.sin_addr.s_addr == htonl(INADDR_ANY) || address == htonl(INADDR_ANY)) {
                throw std::runtime_error("[LISTENER] interface " + interface +
                                         " overlaps interface " + interfaces[i]);
            }
        }
        endpoints.push_back(endpoint);
    }
}

void Listener::checkBindable(const std::string& interface) {
    Endpoint endpoint = parseInterface(interface);
    endpoint.socketAddress.sin_port = 0;  // the port itself may be the running daemon's
    bound(endpoint.socketAddress, interface);
}

Listener::Listener(const std::string& interface, Logger& log) {
    const Endpoint endpoint = parseInterface(interface);
    const sockaddr_in& socketAddress = endpoint.socketAddress;
    const std::string& address = endpoint.address;
    const std::string& portText = endpoint.portText;
    const int port = endpoint.port;

    fd_ = bound(socketAddress, interface);
    replySocket_ = std::make_shared<ReplySocket>(fd_.get());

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
