#include "Projector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "Command.h"
#include "Console.h"
#include "StringUtil.h"

namespace qel {

namespace {

// Digits after (d) and before (w) the decimal point of a "D" field.
int fractionDigits(const Projector::Argument& argument) {
    return (argument.len >> 4) & 15;
}
int integerDigits(const Projector::Argument& argument) {
    return argument.len & 15;
}

void writeDecimal(std::ostream& out, const Projector::Argument& argument, const std::string& text) {
    const double value = Command::decimalValue(text);
    const int d = fractionDigits(argument);
    const int w = integerDigits(argument);
    const double f = std::pow(10.0, d);
    double r = std::round(value * f) / f;
    if (r < argument.min / f) {
        r = argument.min / f;
    } else if (r > argument.max / f) {
        r = argument.max / f;
    }
    if (w != 0) {
        out << std::fixed << std::showpos << std::internal << std::setfill('0')
            << std::setw(w + d + 2);
    }
    out << std::setprecision(d) << r;
}

// The integer of an argument for an integer format, limited to its range: a
// decimal one (a model that writes a decimal command's value as digits) by
// its integer part.
int integerOf(const Projector::Argument& argument, ArgumentType type, const std::string& text) {
    double n =
        type == ArgumentType::decimal ? std::trunc(Command::decimalValue(text)) : std::stoi(text);
    if (n < argument.min) {
        n = argument.min;
    }
    if (n > argument.max) {
        n = argument.max;
    }
    return static_cast<int>(n);
}

// Formats one argument. The stream's sign display, padding, notation and fill
// carry over to the following arguments of the same command.
void writeArgument(std::ostream& out, const Projector::Argument& argument, ArgumentType type,
                   const std::string& text) {
    if (argument.type == 'D') {
        writeDecimal(out, argument, text);
        return;
    }
    const int n = integerOf(argument, type, text);
    switch (argument.type) {
        case 'A':
            out << std::setw(argument.len) << std::setfill('0') << n;
            break;
        case 'B':
            out << std::showpos << std::internal << std::setw(argument.len + 1) << std::setfill('0')
                << n;
            break;
        case 'I':
            // Big-endian two's complement; bytes beyond the fourth repeat the sign.
            for (int k = argument.len - 1; k >= 0; --k) {
                const int shift = std::min(8 * k, 63);
                out.put(static_cast<char>((static_cast<std::int64_t>(n) >> shift) & 0xff));
            }
            break;
        case 'X':
            out << std::setw(argument.len) << std::setfill('0') << std::hex << n << std::dec;
            break;
        default:
            out << n;
            break;
    }
}

}  // namespace

bool Projector::Argument::operator==(const Argument& other) const {
    return pos == other.pos && len == other.len && min == other.min && max == other.max &&
           type == other.type;
}

Projector::Projector(std::string name, CommandTable commands, ArgumentTable arguments, int checksum,
                     LineSettings line)
    : commands_(std::move(commands)),
      arguments_(std::move(arguments)),
      name_(std::move(name)),
      checksum_(checksum),
      line_(line) {}

std::string Projector::refusal(const Command& command) const {
    if (!command.takesArguments() || !hasCommand(command.name())) {
        return {};
    }
    const auto definitions = arguments_.find(command.name());
    if (definitions == arguments_.end() || definitions->second.empty()) {
        return {};
    }
    // The template's last field, and every argument before it, which takes
    // its own place even when the model writes it nowhere.
    return command.missingArgument(definitions->second.rbegin()->first);
}

std::string Projector::build(const Command& command) const {
    const std::string& pattern = commands_.at(command.name());
    if (const std::string reason = refusal(command); !reason.empty()) {
        throw std::runtime_error(reason);
    }
    std::string bytes;
    const auto definitions = arguments_.find(command.name());
    if (command.takesArguments() && definitions != arguments_.end()) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        std::size_t previous = 0;
        int number = 0;
        for (const auto& text : command.arguments()) {
            const auto found = definitions->second.find(++number);
            if (found == definitions->second.end()) {
                continue;
            }
            const Argument& argument = found->second;
            if (argument.pos < 0 || static_cast<std::size_t>(argument.pos) > pattern.size()) {
                throw std::runtime_error("argument " + std::to_string(number) + " at position " +
                                         std::to_string(argument.pos) + " lies beyond its " +
                                         std::to_string(pattern.size()) + "-byte template");
            }
            const auto pos = static_cast<std::size_t>(argument.pos);
            if (pos < previous) {
                throw std::runtime_error(
                    "argument " + std::to_string(number) + " at position " + std::to_string(pos) +
                    " lies before the previous argument at " + std::to_string(previous));
            }
            out.write(pattern.data() + previous, static_cast<std::streamsize>(pos - previous));
            writeArgument(out, argument, command.info().argument, text);
            previous = pos;
        }
        out.write(pattern.data() + previous,
                  static_cast<std::streamsize>(pattern.size() - previous));
        bytes = out.str();
    } else {
        bytes = pattern;
    }
    if (checksum_ == checksumByteSum) {
        unsigned sum = 0;
        for (const char c : bytes) {
            sum += static_cast<unsigned char>(c);
        }
        bytes += static_cast<char>(sum & 0xff);
    }
    return bytes;
}

void Projector::applyOverrides(const std::map<std::string, std::string>& overrides) {
    // The name of a catalogue identifier; empty for any other text.
    const auto nameOf = [](const std::string& identifier) {
        const CommandInfo* row = CommandCatalogue::findIdentifier(identifier);
        return row ? std::string(row->name) : std::string();
    };
    for (const auto& [identifier, value] : overrides) {
        if (value.empty() || value[0] != '&') {
            // A literal template, decoded even when the identifier is unknown
            // so that a broken escape is reported either way.
            const std::string bytes = StringUtil::unescape(value);
            const std::string name = nameOf(identifier);
            if (!name.empty()) {
                commands_[name] = bytes;
            }
            continue;
        }
        const std::string name = nameOf(identifier);
        if (name.empty()) {
            continue;
        }
        const std::string targetName = nameOf(value.substr(1));
        // A target the model lacks enters both names with an empty template.
        const std::string pattern = commands_[targetName];
        commands_[name] = pattern;
        const auto targetArguments = arguments_.find(targetName);
        if (targetArguments != arguments_.end()) {
            const auto copied = targetArguments->second;
            arguments_[name] = copied;
        }
    }
}

void Projector::dump() const {
    Console::line("  checksum: " + std::to_string(checksum_));
    Console::line("  commands: ");
    for (const auto& [name, pattern] : commands_) {
        std::ostringstream line;
        line << "    " << std::setw(10) << name << " -> " << StringUtil::escape(pattern);
        Console::line(line.str());
        const auto definitions = arguments_.find(name);
        if (definitions == arguments_.end()) {
            continue;
        }
        for (const auto& [number, argument] : definitions->second) {
            std::ostringstream arg;
            arg.imbue(std::locale::classic());
            arg << "                    arg: " << number
                << " type: " << static_cast<char>(argument.type) << " pos: " << argument.pos;
            if (argument.type == 'D') {
                const double f = std::pow(10.0, fractionDigits(argument));
                arg << " min: " << argument.min / f << " max: " << argument.max / f
                    << " len: " << integerDigits(argument) << "." << fractionDigits(argument);
            } else {
                arg << " min: " << argument.min << " max: " << argument.max
                    << " len: " << argument.len;
            }
            Console::line(arg.str());
        }
    }
}

}  // namespace qel
