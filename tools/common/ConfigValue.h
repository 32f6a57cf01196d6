#pragma once

#include <string>

namespace qel {

class ConfigFile;

// The values of a tool's key/value file that are checked the same way in
// every tool. Each raises std::runtime_error with a message for the user.
class ConfigValue {
public:
    // "address:port": "<what> is no address:port: <text>" without a colon,
    // "<what> has no valid port: <text>" unless the port is 0..65535.
    static void endpoint(const std::string& text, const std::string& what, std::string& host,
                         int& port);

    // A port 0..65535 written as a whole decimal number; the message names
    // what and shows shown.
    static int port(const std::string& text, const std::string& what, const std::string& shown);

    // A whole decimal number within min..max (unit follows the range in the
    // message), or fallback when the key is absent or empty.
    static int boundedInt(const ConfigFile& file, const std::string& key, int fallback, int min,
                          int max, const std::string& unit = "");
};

}  // namespace qel
