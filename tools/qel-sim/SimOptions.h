#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// What qel-sim was asked to do. parse raises CommandLine::UsageError.
class SimOptions {
public:
    static SimOptions parse(const std::vector<std::string>& arguments);

    bool help() const { return help_; }
    bool version() const { return version_; }
    // Where to put a symbolic link to the device; empty for none.
    const std::string& link() const { return link_; }
    // The bytes answered to each command; empty for no answer.
    const std::string& reply() const { return reply_; }
    std::chrono::milliseconds delay() const { return delay_; }
    // The byte that ends a command; none when only the gap does.
    std::optional<char> terminator() const { return terminator_; }
    std::chrono::milliseconds gap() const { return gap_; }

private:
    bool help_ = false;
    bool version_ = false;
    std::string link_;
    std::string reply_;
    std::chrono::milliseconds delay_{0};
    std::optional<char> terminator_{'\r'};
    std::chrono::milliseconds gap_{50};
};

}  // namespace qel
