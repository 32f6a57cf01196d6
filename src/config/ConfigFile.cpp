#include "ConfigFile.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "Console.h"
#include "StringUtil.h"

namespace qel {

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
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("could not write to file: " + path_);
    }
    for (const auto& [key, value] : entries_) {
        out << key << " = " << value << '\n' << std::flush;
    }
    out << '\n';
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
