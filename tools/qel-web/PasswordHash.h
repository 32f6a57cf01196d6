#pragma once

#include <string>

namespace qel {

// Salted password hashes in the C library's crypt format: yescrypt ("$y$")
// with a random salt from the kernel, checked with crypt_r.
class PasswordHash {
public:
    // A new hash of the password. Raises std::runtime_error when no salt
    // or hash can be made.
    static std::string make(const std::string& password);

    // Whether the text is a hash crypt_r accepts (the configuration's check).
    static bool isValid(const std::string& hash);

    // Whether the password gives the hash; compared in constant time.
    static bool matches(const std::string& password, const std::string& hash);
};

}  // namespace qel
