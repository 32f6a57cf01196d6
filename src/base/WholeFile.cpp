#include "WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "RetryOnInterrupt.h"
#include "UniqueFd.h"

namespace qel {

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::runtime_error failure(const char* what, const std::string& path, int error) {
    return std::runtime_error(std::string("cannot ") + what + " " + path + ": " +
                              std::strerror(error));
}

// The file at the end of the path's symbolic links (the path itself when it
// is none), so that a replace renames the new file over the link's target
// and the link stays. A target that does not exist yet is made; a loop of
// links is refused as the system refuses it.
std::string finalTarget(const std::string& path) {
    std::string current = path;
    for (int link = 0; link < 40; ++link) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::vector<char> target(
            static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0) {
            return current;
        }
        const std::string text(target.data(), static_cast<std::size_t>(length));
        current = text[0] == '/' ? text : directoryOf(current) + "/" + text;
    }
    errno = ELOOP;
    return std::string();
}

constexpr char temporaryAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporaryLetters = 6;

// The marker that sets the temporaries apart from an operator's own copies
// beside the file ("lensmemory.cfg.backup"), which are never removed.
constexpr char temporaryMarker[] = ".tmp-";

// The letters of a temporary's name, from the system's random source: a
// new name costs little beside the write and its flush.
std::string randomLetters() {
    std::random_device source;
    std::uniform_int_distribution<std::size_t> letter(0, sizeof temporaryAlphabet - 2);
    std::string letters;
    for (std::size_t i = 0; i < temporaryLetters; ++i) {
        letters += temporaryAlphabet[letter(source)];
    }
    return letters;
}

// A new file "<path>.tmp-XXXXXX", created with 0666 and the umask, as a
// plain create would make it; mkstemp would give 0600.
UniqueFd createTemporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + temporaryMarker + randomLetters();
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.isValid() || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            retryOnInterrupt([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string WholeFile::read(int fd, std::size_t maxSize) {
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > maxSize) {
            throw TooLarge("more than " + std::to_string(maxSize) + " bytes");
        }
    }
}

std::string WholeFile::read(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid()) {
        throw failure("read", path, errno);
    }
    try {
        return read(fd.get(), std::string().max_size());
    } catch (const std::system_error& error) {
        throw failure("read", path, error.code().value());
    }
}

void WholeFile::replace(const std::string& givenPath, const std::string& bytes) {
    const std::string path = finalTarget(givenPath);
    if (path.empty()) {
        throw failure("write", givenPath, errno);
    }
    std::string temporary;
    UniqueFd fd = createTemporary(path, temporary);
    if (!fd.isValid()) {
        throw failure("write", givenPath, errno);
    }
    const auto discard = [&](int error) {
        fd.reset();
        ::unlink(temporary.c_str());
        return failure("write", givenPath, error);
    };
    struct stat old {};
    const bool keepMode = stat(path.c_str(), &old) == 0;
    if (const int error = writeAll(fd.get(), bytes); error != 0) {
        throw discard(error);
    }
    if (keepMode && fchmod(fd.get(), old.st_mode & 07777) != 0) {
        throw discard(errno);
    }
    // On the disk before the rename, so a crash cannot leave a short file in place.
    if (fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        throw discard(errno);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw discard(errno);
    }
    // The rename itself reaches the disk with the directory.
    const UniqueFd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isValid()) {
        fsync(dir.get());
    }
}

std::size_t WholeFile::removeTemporaries(const std::string& givenPath) {
    const std::string path = finalTarget(givenPath);  // where replace puts them
    if (path.empty()) {
        return 0;
    }
    const std::string directory = directoryOf(path);
    const auto slash = path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + temporaryMarker;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) {
        return 0;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + temporaryLetters ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of(temporaryAlphabet, prefix.size()) != std::string::npos) {
            continue;
        }
        const std::string full = directory + "/" + name;
        struct stat info {};
        if (lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            leftovers.push_back(full);
        }
    }
    std::size_t removed = 0;
    for (const auto& leftover : leftovers) {
        removed += ::unlink(leftover.c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

}  // namespace qel
