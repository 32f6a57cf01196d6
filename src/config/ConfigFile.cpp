#include "ConfigFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "Console.h"
#include "Mutex.h"
#include "MutexLocker.h"
#include "StringUtil.h"
#include "UniqueFd.h"

namespace qel {

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr char temporaryAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporaryLetters = 6;

// The marker that sets the daemon's temporaries apart from an operator's own
// copies beside the file ("lensmemory.cfg.backup"), which are never removed.
constexpr char temporaryMarker[] = ".tmp-";

// A new file beside the target, "<target>.tmp-XXXXXX". Created with 0666 and
// the umask, as a plain create would make it; mkstemp would give 0600.
UniqueFd createTemporary(const std::string& path, std::string& temporary) {
    static std::mt19937 generator{std::random_device{}()};
    static Mutex generatorMutex;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + temporaryMarker;
        {
            MutexLocker lock(generatorMutex);
            std::uniform_int_distribution<std::size_t> letter(0, sizeof temporaryAlphabet - 2);
            for (std::size_t i = 0; i < temporaryLetters; ++i) {
                temporary += temporaryAlphabet[letter(generator)];
            }
        }
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.isValid() || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

// Writes a temporary file beside the target, flushes it to the disk and
// renames it over the target, so that a crash, a full disk or a power cut
// leaves either the old file or the new one, never a truncated one.
bool replaceFile(const std::string& path, const std::string& content) {
    std::string temporary;
    UniqueFd fd = createTemporary(path, temporary);
    if (!fd.isValid()) {
        return false;
    }
    // An existing file keeps its mode; a new one has the creation's.
    struct stat old {};
    const bool keepMode = stat(path.c_str(), &old) == 0;
    bool written = writeAll(fd.get(), content) &&
                   (!keepMode || fchmod(fd.get(), old.st_mode & 07777) == 0) &&
                   fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const UniqueFd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isValid()) {
        fsync(dir.get());
    }
    return true;
}

std::runtime_error fileError(const std::string& path, const std::string& what) {
    return std::runtime_error("[config] " + path + ": " + what);
}

// The whole file, or nothing when it is missing or cannot be opened. What is
// not a regular file (a directory, a FIFO, a device such as /dev/zero) or is
// larger than any configuration could be is refused before it is read, so
// that it can neither hang the daemon nor fill its memory.
std::optional<std::string> readFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        throw fileError(path, "not a regular file");
    }
    // Non-blocking in case it was swapped for a FIFO since the stat.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isValid()) {
        return std::nullopt;
    }
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fileError(path, "not a regular file");
    }
    const std::string tooLarge = "larger than 1 MiB";
    if (info.st_size > static_cast<off_t>(ConfigFile::maxFileSize)) {
        throw fileError(path, tooLarge);
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw fileError(path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > ConfigFile::maxFileSize) {  // grown since the fstat
            throw fileError(path, tooLarge);
        }
    }
}

}  // namespace

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
    parse();
}

bool ConfigFile::exists(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    // Anything else that is there is refused by the reading, with its reason.
    if (!S_ISREG(info.st_mode)) {
        return true;
    }
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)).isValid();
}

std::size_t ConfigFile::removeTemporaries(const std::string& path) {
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

std::string ConfigFile::getString(const std::string& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? std::string() : it->second;
}

int ConfigFile::getInt(const std::string& key, int defaultValue) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.empty()) {
        return defaultValue;
    }
    return std::stoi(it->second);
}

std::vector<std::string> ConfigFile::getList(const std::string& key) const {
    std::vector<std::string> items;
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return items;
    }
    const std::string& value = it->second;
    std::size_t from = 0;
    for (;;) {
        const auto comma = value.find(',', from);
        if (comma == std::string::npos) {
            items.push_back(StringUtil::trim(value.substr(from)));
            return items;
        }
        items.push_back(StringUtil::trim(value.substr(from, comma - from)));
        from = comma + 1;
    }
}

void ConfigFile::reload() {
    entries_.clear();
    parse();
}

void ConfigFile::write() {
    std::string content;
    for (const auto& [key, value] : entries_) {
        content += key + " = " + value + "\n";
    }
    content += "\n";
    if (!replaceFile(path_, content)) {
        throw std::runtime_error("could not write to file: " + path_);
    }
}

void ConfigFile::dump() {
    for (const auto& [key, value] : entries_) {
        Console::line("[config] " + key + " = " + value);
    }
}

void ConfigFile::parse() {
    const auto content = readFile(path_);
    if (!content) {
        return;
    }
    // A byte-order mark, as some editors write one, would end up in the first key.
    static const std::string byteOrderMark = "\xEF\xBB\xBF";
    std::size_t from =
        content->compare(0, byteOrderMark.size(), byteOrderMark) == 0 ? byteOrderMark.size() : 0;
    for (int lineNumber = 1; from < content->size(); ++lineNumber) {
        auto end = content->find('\n', from);
        if (end == std::string::npos) {
            end = content->size();
        }
        const std::string trimmed = StringUtil::trim(content->substr(from, end - from));
        from = end + 1;
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') {
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            throw std::runtime_error("[config] " + path_ + ", line " + std::to_string(lineNumber) +
                                     ": parse error");
        }
        entries_[StringUtil::trim(trimmed.substr(0, equals))] =
            StringUtil::trim(trimmed.substr(equals + 1));
    }
}

}  // namespace qel
