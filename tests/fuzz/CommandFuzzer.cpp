// Fuzz target for the command parser: any line gives a command, never a
// crash; its display text and the reason of a refusal are printable, the
// text describes the same command, and every argument kept is wholly of its
// type; and a model that formats every argument type builds its bytes, or
// refuses them for the reason it gives beforehand.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "Projector.h"
#include "StringUtil.h"

using namespace qel;

namespace {

bool sameCommand(const Command& a, const Command& b) {
    return a.name() == b.name() && a.arguments() == b.arguments() && a.text() == b.text();
}

bool hasAny(const std::string& text, const char* characters) {
    return text.find_first_of(characters) != std::string::npos;
}

// The display text goes to terminals: printable ASCII only.
bool isPrintable(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// The display text "NAME (a,b)", its escapes undone, read back as the line
// "NAME a b". Only possible while no argument holds a comma or a parenthesis
// and no word a backslash, which the escaped form leaves as it is.
bool displayTextReadsBack(const Command& command) {
    if (hasAny(command.name(), "\\")) {
        return true;
    }
    for (const auto& argument : command.arguments()) {
        if (hasAny(argument, ",()\\")) {
            return true;
        }
    }
    std::string line = StringUtil::unescape(command.text());
    if (!command.arguments().empty()) {
        const std::string opening = command.name() + " (";
        if (line.compare(0, opening.size(), opening) != 0 || line.back() != ')') {
            return false;
        }
        for (auto i = command.name().size(); i < line.size(); ++i) {
            if (line[i] == '(' || line[i] == ')' || line[i] == ',') {
                line[i] = ' ';
            }
        }
    }
    return sameCommand(Command(line), command);
}

// Read by the C library to the word's end: an integer within 32 bits, or a
// finite decimal written with digits, a point or comma and an exponent only.
bool whollyOfItsType(ArgumentType type, const std::string& word) {
    errno = 0;
    char* end = nullptr;
    if (type == ArgumentType::integer) {
        const long long value = std::strtoll(word.c_str(), &end, 10);
        return !word.empty() && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
    }
    if (type == ArgumentType::decimal) {
        std::string text = word;
        for (char& c : text) {
            if (c == ',') {
                c = '.';
            }
        }
        const double value = std::strtod(text.c_str(), &end);
        return !word.empty() && *end == '\0' && std::isfinite(value) &&
               word.find_first_not_of("0123456789+-.,eE") == std::string::npos;
    }
    return true;  // raw: checked by displayTextReadsBack's hex pairs
}

// The name and the kept arguments, separated by blanks, as a client sends them.
bool wordsReadBack(const Command& command) {
    std::string line = command.name();
    for (const auto& argument : command.arguments()) {
        line += " " + argument;
    }
    return sameCommand(Command(line), command);
}

Projector::Argument argument(int pos, int len, int min, int max, char type) {
    Projector::Argument a;
    a.pos = pos;
    a.len = len;
    a.min = min;
    a.max = max;
    a.type = type;
    return a;
}

// Integer commands in each format, a decimal one with digits after the
// point and one that writes a two-argument field, with a byte sum.
const Projector& model() {
    static const Projector projector = [] {
        Projector::CommandTable commands;
        Projector::ArgumentTable arguments;
        const int wide = 2147483647;
        const std::vector<std::pair<std::string, Projector::Argument>> formats = {
            {"BRIGHTNESS", argument(2, 3, 0, 100, 'A')},
            {"CONTRAST", argument(2, 3, -wide, wide, 'B')},
            {"INPUT", argument(2, 5, -wide - 1, wide, 'I')},
            {"SHARPNESS", argument(2, 4, -wide - 1, wide, 'X')},
            {"FOCUS", argument(2, 0, -wide - 1, wide, '?')},
            {"KEYSTONEVERT", argument(2, 0x23, -99999, 99999, 'D')},
            {"CURVEDHORIARC", argument(0, 0xf7, -wide - 1, wide, 'D')},
            {"CURVEDVERTARC", argument(2, 4, -9999, 9999, 'A')},  // a decimal as digits
        };
        for (const auto& [name, format] : formats) {
            commands[name] = "S:\r";
            arguments[name][1] = format;
        }
        commands["ARCTOP"] = "AT=,\r";
        arguments["ARCTOP"][1] = argument(3, 2, -50, 50, 'B');
        arguments["ARCTOP"][2] = argument(4, 2, 0, 99, 'A');
        return Projector("fuzz", commands, arguments, Projector::checksumByteSum);
    }();
    return projector;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Command command(std::string(reinterpret_cast<const char*>(data), size));
    if (!isPrintable(command.text()) || !displayTextReadsBack(command) || !wordsReadBack(command)) {
        __builtin_trap();
    }
    if (!command.takesArguments() && !command.arguments().empty()) {
        __builtin_trap();  // arguments of a command that takes none
    }
    for (const auto& argument : command.arguments()) {
        if (!whollyOfItsType(command.info().argument, argument)) {
            __builtin_trap();  // a word kept that is not wholly of its type
        }
    }
    if (!isPrintable(command.malformedArgument(INT_MAX))) {
        __builtin_trap();  // a reason goes to the log and to clients
    }
    // Every definition fits its template: the bytes are built, or refused
    // for the reason known before, and the integer readings never fail.
    const std::string refusal = model().refusal(command);
    if (model().hasCommand(command.name())) {
        try {
            model().build(command);
            if (!refusal.empty()) {
                __builtin_trap();  // refused, yet built
            }
        } catch (const std::runtime_error& error) {
            if (refusal.empty() || refusal != error.what()) {
                __builtin_trap();
            }
        }
    } else if (!refusal.empty()) {
        __builtin_trap();  // nothing to refuse for a model that lacks the command
    }
    return 0;
}
