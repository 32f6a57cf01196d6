#include "PasswordHash.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "RandomBytes.h"

namespace qel {

namespace {

// crypt_data is large (tens of KB): on the heap, one per call, so that
// concurrent checks share nothing.
std::string cryptText(const std::string& password, const std::string& setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = ::crypt_r(password.c_str(), setting.c_str(), data.get());
    // A failure is NULL or a text starting with "*".
    if (result == nullptr || result[0] == '*') {
        return {};
    }
    return result;
}

}  // namespace

std::string PasswordHash::make(const std::string& password) {
    const std::string random = RandomBytes::get(32);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (::crypt_gensalt_rn("$y$", 0, random.data(), static_cast<int>(random.size()), setting,
                           sizeof setting) == nullptr) {
        throw std::runtime_error(std::string("no salt: ") + std::strerror(errno));
    }
    const std::string hash = cryptText(password, setting);
    if (hash.empty()) {
        throw std::runtime_error("the password could not be hashed");
    }
    return hash;
}

bool PasswordHash::isValid(const std::string& hash) {
    return !hash.empty() && hash[0] == '$' && cryptText("", hash).size() == hash.size();
}

bool PasswordHash::matches(const std::string& password, const std::string& hash) {
    const std::string computed = cryptText(password, hash);
    if (computed.empty() || computed.size() != hash.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < hash.size(); ++i) {
        difference |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    }
    return difference == 0;
}

}  // namespace qel
