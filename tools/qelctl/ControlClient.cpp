#include "ControlClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "RetryOnInterrupt.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

ControlClient::ControlClient(const std::string& host, int port)
    : endpoint_(host + ":" + std::to_string(port)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd_.isValid() ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot reach " + endpoint_ + ": " + std::strerror(errno));
    }
}

void ControlClient::send(const std::string& line) const {
    const ssize_t sent =
        retryOnInterrupt([&] { return ::send(fd_.get(), line.data(), line.size(), 0); });
    if (sent != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot send to " + endpoint_ + ": " +
                                 (sent < 0 ? std::strerror(errno) : "datagram cut"));
    }
}

std::optional<std::string> ControlClient::receive(Clock::time_point deadline,
                                                  std::string& error) const {
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd entry{fd_.get(), POLLIN, 0};
        const int ready =
            retryOnInterrupt([&] { return ::poll(&entry, 1, millisecondsUntil(deadline)); });
        if (ready == 0) {
            return std::nullopt;
        }
        if (ready < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        const ssize_t got =
            retryOnInterrupt([&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), 0); });
        if (got >= 0) {
            return std::string(buffer.data(), static_cast<std::size_t>(got));
        }
        // Typically ECONNREFUSED: nothing listens on the port (yet).
        error = std::strerror(errno);
        return std::nullopt;
    }
}

ControlClient::Outcome ControlClient::poll(const std::string& statusLine,
                                           const std::function<bool(const std::string&)>& accept,
                                           std::chrono::milliseconds timeout) const {
    Outcome outcome;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto sent = Clock::now();
        auto nextTry = sent + pollInterval;
        std::string error;
        try {
            send(statusLine);
            if (auto reply = receive(std::min(sent + resendAfter, deadline), error)) {
                outcome.lastError.clear();
                if (accept(*reply)) {
                    outcome.accepted = true;
                    outcome.lastReply = std::move(reply);
                    return outcome;
                }
                outcome.lastReply = std::move(reply);
            } else if (error.empty()) {
                nextTry = sent;  // waited resendAfter already
            }
        } catch (const std::runtime_error& failure) {
            error = failure.what();
        }
        if (!error.empty()) {
            outcome.lastError = error;
        }
        if (Clock::now() >= deadline) {
            return outcome;
        }
        std::this_thread::sleep_until(std::min(nextTry, deadline));
    }
}

std::optional<std::string> ControlClient::ask(const std::string& line, Clock::time_point deadline,
                                              std::string& error) const {
    error.clear();
    try {
        send(line);
    } catch (const std::runtime_error& failure) {
        error = failure.what();
        return std::nullopt;
    }
    return receive(deadline, error);
}

bool ControlClient::isIdle(const std::string& reply) {
    if (reply.compare(0, 5, "IDLE;") != 0) {
        return false;
    }
    const auto axesEnd = reply.find(';', 5);
    return axesEnd != std::string::npos && reply.find('>', 5) > axesEnd;
}

}  // namespace qel
