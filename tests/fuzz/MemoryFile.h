#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace qel::fuzz {

// A fuzz input as a file the readers can open by path, held in memory so that
// an execution costs no disk access.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size);

    // Whether the bytes are all in place; the input is skipped otherwise.
    bool isValid() const { return valid_; }

    // Opens the same file anew from the start.
    std::string path() const;

private:
    UniqueFd fd_;
    bool valid_ = false;
};

}  // namespace qel::fuzz
