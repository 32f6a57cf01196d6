#pragma once

#include <string>

namespace qel {

// Reading and replacing whole files, with the system's reason in every error.
class WholeFile {
public:
    // Raises std::runtime_error "cannot read <path>: <reason>".
    static std::string read(const std::string& path);

    // Writes the bytes beside the path and renames them into place, so the
    // path holds either its old content or all of the new one; nothing is
    // left behind on failure. Raises std::runtime_error "cannot write
    // <path>: <reason>".
    static void replace(const std::string& path, const std::string& bytes);
};

}  // namespace qel
