#include "ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "Console.h"
#include "StringUtil.h"
#include "UniqueFd.h"

namespace qel {

namespace {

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

// Writes a temporary file beside the target, flushes it to the disk and
// renames it over the target, so that a crash, a full disk or a power cut
// leaves either the old file or the new one, never a truncated one.
bool replaceFile(const std::string& path, const std::string& content) {
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.isValid()) {
        return false;
    }
    const std::string temporary = name.data();
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool written =
        writeAll(fd.get(), content) && fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
    written = ::close(fd.release()) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const auto slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isValid()) {
        fsync(dir.get());
    }
    return true;
}

}  // namespace

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
    parse();
}

bool ConfigFile::exists(const std::string& path) {
    // A directory opens as a stream but reads as nothing; it is no file.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return false;
    }
    std::ifstream in(path);
    return !in.fail();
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
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        return;
    }
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const std::string trimmed = StringUtil::trim(line);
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
