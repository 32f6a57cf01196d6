#include "MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qel::fuzz {

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size)
    : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (!fd_.isValid()) {
        return;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd_.get(), data + done, size - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    valid_ = true;
}

std::string MemoryFile::path() const {
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

}  // namespace qel::fuzz
