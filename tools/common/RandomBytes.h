#pragma once

#include <cstddef>
#include <string>

namespace qel {

// Bytes from the kernel's random source, for salts, session keys and
// challenges that an attacker must not be able to guess.
class RandomBytes {
public:
    // Raises std::runtime_error when the kernel gives none.
    static std::string get(std::size_t count);

    // count random bytes as 2 * count lower-case hex digits.
    static std::string hex(std::size_t count);
};

}  // namespace qel
