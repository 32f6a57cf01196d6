#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qel {

// One PJLink command line taken apart: "%1POWR 1" is class '1', body
// "POWR", parameter "1". Only what can be answered is a request: a line
// with "%", a class digit and four printable characters; the rest of a
// line need not be well formed (a missing separator is answered, not
// dropped).
struct PjlinkRequest {
    static constexpr std::size_t maxParameter = 128;

    char cls = '1';
    std::string body;
    bool separated = false;  // a blank after the body
    std::string parameter;   // what follows that blank

    static std::optional<PjlinkRequest> parse(const std::string& line);

    bool isQuery() const { return separated && parameter == "?"; }

    // The answer line: "%1POWR=OK" and a carriage return.
    std::string answer(const std::string& result) const;
};

}  // namespace qel
