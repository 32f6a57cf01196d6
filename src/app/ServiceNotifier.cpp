#include "ServiceNotifier.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "RetryOnInterrupt.h"

namespace qel {

ServiceNotifier::ServiceNotifier() : ServiceNotifier(std::getenv("NOTIFY_SOCKET")) {}

ServiceNotifier::ServiceNotifier(const char* socketName) {
    if (socketName == nullptr) {
        return;
    }
    const std::string name = socketName;
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@') ||
        name.size() >= sizeof address_.sun_path) {
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name.data(), name.size());
    if (name[0] == '@') {
        address_.sun_path[0] = '\0';  // abstract: the length, not a terminator, ends it
    }
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

void ServiceNotifier::notify(const std::string& state) const {
    if (!socket_.isValid()) {
        return;
    }
    retryOnInterrupt([&] {
        return ::sendto(socket_.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address_), addressLength_);
    });
}

}  // namespace qel
