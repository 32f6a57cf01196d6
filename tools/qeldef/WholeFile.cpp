/*
 * Reads a file into memory in blocks until its end, and replaces one by way of a temporary file
 * that is renamed over the target once complete. Until that rename the target keeps its old
 * content. Calls to read and write interrupted by a signal are repeated; other failures raise an
 * exception with the path and the system's error text.
 */
#include "WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "UniqueFd.h"

namespace qel {

namespace {

std::runtime_error failure(const std::string& what, const std::string& path, int error) {
    return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

std::string WholeFile::read(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid()) {
        throw failure("read", path, errno);
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw failure("read", path, errno);
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

void WholeFile::replace(const std::string& path, const std::string& bytes) {
    // The process id keeps two tools writing the same path apart.
    const std::string temporary = path + ".qeldef-" + std::to_string(::getpid());
    // O_EXCL makes an existing file of this name an error instead of overwriting it.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.isValid()) {
        throw failure("write", path, errno);
    }
    // The error number comes in as an argument because the cleanup calls may change errno.
    const auto discard = [&](int error) {
        fd.reset();
        ::unlink(temporary.c_str());
        return failure("write", path, error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            throw discard(errno);
        }
        // A write may take only part of the bytes; the next round continues after them.
        done += static_cast<std::size_t>(put);
    }
    // On disk before the rename, so a crash cannot leave a short file in place.
    if (::fsync(fd.get()) != 0) {
        throw discard(errno);
    }
    // Closed by hand, because a late write error may show up only in the result of close.
    if (::close(fd.release()) != 0) {
        throw discard(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        throw discard(errno);
    }
}

}  // namespace qel
