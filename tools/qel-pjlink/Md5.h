#pragma once

#include <string>

namespace qel {

// MD5, as PJLink's login needs it: the digest of a short challenge and
// password. Only for that handshake; it is no protection for anything else.
class Md5 {
public:
    // The 32 lower-case hex digits of the digest of the bytes.
    static std::string hex(const std::string& bytes);
};

}  // namespace qel
