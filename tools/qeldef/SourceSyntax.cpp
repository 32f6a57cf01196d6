/*
 * Converts between text and values in both directions without keeping any state. Splitting walks a
 * line with one index, which the escape decoder moves along, and quoting emits only escapes that
 * this decoder accepts. The fixed-point pair works on decimal digits and integers alone, so no
 * floating-point rounding can change a value on its way through the text.
 */
#include "SourceSyntax.h"

#include <cstdlib>
#include <limits>

namespace qel {

namespace {

const char hexDigits[] = "0123456789abcdef";

// The carriage return counts as a blank so that lines ending in CR LF split like those ending in
// LF.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes the escape whose backslash is at `at`; moves `at` past it.
char escapedByte(const std::string& line, std::size_t& at) {
    if (at + 1 >= line.size()) {
        throw SourceSyntax::Error("a backslash ends the line");
    }
    const char kind = line[at + 1];
    // Past the backslash and the letter, so the x case finds its first digit at the index itself.
    at += 2;
    switch (kind) {
        case 'r':
            return '\r';
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case '0':
            return '\0';
        case '\\':
            return '\\';
        case '"':
            return '"';
        case 'x': {
            // A digit beyond the end of the line counts as -1, so a cut-off \x4 fails like one
            // with a wrong digit.
            const int high = at < line.size() ? hexValue(line[at]) : -1;
            const int low = at + 1 < line.size() ? hexValue(line[at + 1]) : -1;
            if (high < 0 || low < 0) {
                throw SourceSyntax::Error("\\x needs two hexadecimal digits");
            }
            at += 2;
            return static_cast<char>(high * 16 + low);
        }
        default:
            throw SourceSyntax::Error(std::string("unknown escape \\") + kind);
    }
}

}  // namespace

// A blank or comment-only line gives an empty vector. The line a "b c" # d gives the two values a
// and b c.
std::vector<std::string> SourceSyntax::split(const std::string& line) {
    std::vector<std::string> values;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        // A word also stops at '#', so ab#c gives ab and the rest is a comment.
        if (at == line.size() || line[at] == '#') {
            return values;
        }
        std::string value;
        if (line[at] == '"') {
            ++at;
            while (true) {
                if (at == line.size()) {
                    throw Error("a string is not closed");
                }
                // An escaped quote never gets here as a delimiter, because escapedByte consumes it
                // with its backslash. A pair of quotes with nothing between them still yields a
                // value, an empty one.
                if (line[at] == '"') {
                    ++at;
                    break;
                }
                if (line[at] == '\\') {
                    value += escapedByte(line, at);
                } else {
                    value += line[at++];
                }
            }
            if (at < line.size() && !isBlank(line[at]) && line[at] != '#') {
                throw Error("a closing quote must be followed by a blank");
            }
        } else {
            while (at < line.size() && !isBlank(line[at]) && line[at] != '#') {
                if (line[at] == '"') {
                    throw Error("a quote inside a word; quote the whole value");
                }
                if (line[at] == '\\') {
                    value += escapedByte(line, at);
                } else {
                    value += line[at++];
                }
            }
        }
        values.push_back(std::move(value));
    }
}

std::string SourceSyntax::quote(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Unsigned, since a negative char shifted right would index hexDigits below its start.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte >= 0x20 && byte <= 0x7e) {
                    out += c;
                } else {
                    // Two digits every time, so a digit that follows in the data is not taken for
                    // part of the escape. A zero byte comes out as \x00.
                    out += "\\x";
                    out += hexDigits[byte >> 4];
                    out += hexDigits[byte & 0x0f];
                }
        }
    }
    return out + "\"";
}

// Empty input needs the quotes, as a bare empty word would vanish when the line is split.
std::string SourceSyntax::word(const std::string& bytes) {
    if (bytes.empty()) {
        return quote(bytes);
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '#' || c == '\\') {
            return quote(bytes);
        }
    }
    return bytes;
}

std::string SourceSyntax::fixedPoint(std::int32_t raw, int digits) {
    // Through 64 bits: the magnitude of the lowest 32-bit value has no
    // positive 32-bit counterpart.
    const std::int64_t value = raw;
    std::string text = std::to_string(value < 0 ? -value : value);
    if (digits > 0) {
        // Zeros are added until one digit is left before the point: -5 with two digits goes from 5
        // to 005, then 0.05, and gets its sign last.
        if (text.size() < static_cast<std::size_t>(digits) + 1) {
            text.insert(0, static_cast<std::size_t>(digits) + 1 - text.size(), '0');
        }
        text.insert(text.size() - static_cast<std::size_t>(digits), ".");
    }
    return value < 0 ? "-" + text : text;
}

// Collects the digits as one integer without the point, then scales it: -5.0 with two digits runs
// through 5 and 50, is padded to 500 and negated.
std::int32_t SourceSyntax::parseFixedPoint(const std::string& text, int digits) {
    const Error notANumber("'" + text + "' is not a number");
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    // Magnitude bound: one more than the largest 32-bit value, for the lowest.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const Error outOfRange(text + " does not fit 32 bits");
    std::int64_t magnitude = 0;
    // Checking after each digit keeps the magnitude at or below 2^31 before the next
    // multiplication, so 64 bits cannot overflow however long the text is.
    const auto addDigit = [&](int digit) {
        magnitude = magnitude * 10 + digit;
        if (magnitude > limit) {
            throw outOfRange;
        }
    };
    const std::size_t integerStart = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        addDigit(text[at++] - '0');
    }
    // At least one digit must precede the point, so .5 and a lone sign are refused.
    if (at == integerStart) {
        throw notANumber;
    }
    int fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t fractionStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Trailing zeros count too: 1.000 is refused for two digits.
            if (++fraction > digits) {
                throw Error(text + " has more than " + std::to_string(digits) +
                            " digits after the point");
            }
            addDigit(text[at++] - '0');
        }
        if (at == fractionStart) {
            throw notANumber;
        }
    }
    if (at != text.size()) {
        throw notANumber;
    }
    // Padding can exceed the range as well: 21474837 with two digits becomes 2147483700 and is
    // refused.
    for (; fraction < digits; ++fraction) {
        addDigit(0);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The magnitude 2147483648 passed the limit above, but it is valid only with a minus sign.
    if (value > std::numeric_limits<std::int32_t>::max()) {
        throw outOfRange;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace qel
