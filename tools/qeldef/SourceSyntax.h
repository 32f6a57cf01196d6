#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

// The lexical rules of a definition source, both ways: splitting a line into
// its values and writing values so that they split back unchanged. A value is
// a word or a double-quoted string; both understand the escapes \xHH, \r, \n,
// \t, \0, \\ and \". A '#' outside quotes starts a comment.
class SourceSyntax {
public:
    // A line that breaks the lexical rules; the text names the fault only.
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // The line's values with their escapes decoded.
    static std::vector<std::string> split(const std::string& line);

    // The bytes as a quoted string: printable ASCII as it is, the rest escaped.
    static std::string quote(const std::string& bytes);

    // The bytes as a plain word when that splits back to them, else quoted.
    static std::string word(const std::string& bytes);

    // raw / 10^digits with exactly `digits` digits after the point ("-0.05").
    static std::string fixedPoint(std::int32_t raw, int digits);

    // The inverse of fixedPoint: "-5", "-5.0" and "-5.00" all give -500 for
    // two digits. Raises Error for text that is no such number, has more
    // digits after the point, or lies outside 32 bits.
    static std::int32_t parseFixedPoint(const std::string& text, int digits);
};

}  // namespace qel
