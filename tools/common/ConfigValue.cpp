#include "ConfigValue.h"

#include <stdexcept>

#include "ConfigFile.h"

namespace qel {

void ConfigValue::endpoint(const std::string& text, const std::string& what, std::string& host,
                           int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error(what + " is no address:port: " + text);
    }
    host = text.substr(0, colon);
    port = ConfigValue::port(text.substr(colon + 1), what, text);
}

int ConfigValue::port(const std::string& text, const std::string& what, const std::string& shown) {
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {
    }
    if (text.empty() || used != text.size() || value < 0 || value > 65535) {
        throw std::runtime_error(what + " has no valid port: " + shown);
    }
    return value;
}

int ConfigValue::boundedInt(const ConfigFile& file, const std::string& key, int fallback, int min,
                            int max, const std::string& unit) {
    const std::string text = file.getString(key);
    if (text.empty()) {
        return fallback;
    }
    std::size_t used = 0;
    int value = min - 1;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {
    }
    if (used != text.size() || value < min || value > max) {
        throw std::runtime_error(key + " must be " + std::to_string(min) + ".." +
                                 std::to_string(max) + unit + ": " + text);
    }
    return value;
}

}  // namespace qel
