#include "RandomBytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "RetryOnInterrupt.h"

namespace qel {

std::string RandomBytes::get(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n =
            retryOnInterrupt([&] { return ::getrandom(bytes.data() + got, count - got, 0); });
        if (n < 0) {
            throw std::runtime_error(std::string("no random bytes: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string RandomBytes::hex(std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (const char c : get(count)) {
        const auto b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace qel
