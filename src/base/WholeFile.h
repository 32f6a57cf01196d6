#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace qel {

// Files read and replaced whole: the configuration, the lens memory, the
// definition compiler's input and output.
class WholeFile {
public:
    // More bytes than a read allows.
    class TooLarge : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Everything the descriptor gives until its end. Raises TooLarge past
    // maxSize bytes and std::system_error for a failed read.
    static std::string read(int fd, std::size_t maxSize);

    // The file's bytes. Raises std::runtime_error "cannot read <path>: <reason>".
    static std::string read(const std::string& path);

    // Writes the bytes into a new temporary beside the path, flushes them to
    // the disk and renames them over the path, so that a crash, a full disk
    // or a power cut leaves the old file or the new one, never a truncated
    // one; nothing is left behind on failure. A file that is there keeps its
    // mode; a new one gets 0666 less the umask, as a plain create makes it.
    // A path that is a symbolic link is followed: its target is replaced and
    // the link kept. Raises std::runtime_error "cannot write <path>: <reason>".
    static void replace(const std::string& path, const std::string& bytes);

    // Removes the temporaries of replace that a kill left beside the path
    // (beside its link's target), and nothing else; how many.
    static std::size_t removeTemporaries(const std::string& path);
};

}  // namespace qel
