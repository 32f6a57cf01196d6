#include "ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "Console.h"
#include "StringUtil.h"
#include "UniqueFd.h"
#include "WholeFile.h"

namespace qel {

namespace {

std::runtime_error fileError(const std::string& path, const std::string& what) {
    return std::runtime_error("[config] " + path + ": " + what);
}

// The whole file, or nothing when it is missing or cannot be opened. What is
// not a regular file (a directory, a FIFO, a device such as /dev/zero) or is
// larger than any configuration could be is refused before it is read, so
// that it can neither hang the daemon nor fill its memory.
std::optional<std::string> readFile(const std::string& path, std::size_t maxSize) {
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
    const std::string tooLarge = "larger than " + std::to_string(maxSize >> 20) + " MiB";
    if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        throw fileError(path, tooLarge);
    }
    try {
        return WholeFile::read(fd.get(), maxSize);
    } catch (const WholeFile::TooLarge&) {
        throw fileError(path, tooLarge);  // grown since the fstat
    } catch (const std::system_error& error) {
        throw fileError(path, std::string("cannot be read: ") + error.code().message());
    }
}

}  // namespace

ConfigFile::ConfigFile(std::string path, std::size_t maxSize)
    : path_(std::move(path)), maxSize_(maxSize) {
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

std::string ConfigFile::getString(const std::string& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? std::string() : it->second;
}

int ConfigFile::getInt(const std::string& key, int defaultValue) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.empty()) {
        return defaultValue;
    }
    int value = 0;
    const Integer result = readInteger(it->second, value);
    if (result != Integer::read) {
        throw fileError(
            path_, key + " = \"" + StringUtil::escape(it->second) + "\": " +
                       (result == Integer::none ? "not an integer" : "out of the integer range"));
    }
    return value;
}

ConfigFile::Integer ConfigFile::readInteger(const std::string& text, int& value) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
        return Integer::none;
    }
    // The negative range reaches one further than the positive one.
    long long magnitude = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) {
            return Integer::outOfRange;
        }
    }
    const long long number = negative ? -magnitude : magnitude;
    if (number > INT_MAX) {
        return Integer::outOfRange;
    }
    value = static_cast<int>(number);
    return Integer::read;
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
    try {
        WholeFile::replace(path_, content);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("could not write to file: " + path_);
    }
}

void ConfigFile::dump() {
    for (const auto& [key, value] : entries_) {
        Console::line("[config] " + key + " = " + value);
    }
}

void ConfigFile::parse() {
    const auto content = readFile(path_, maxSize_);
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
