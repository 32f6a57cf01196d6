#pragma once

#include <cstddef>
#include <string>

namespace qel::test {

// How often a part occurs in a console or log text, overlaps included.
inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace qel::test
