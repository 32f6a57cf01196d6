#include "DefinitionSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "CommandCatalogue.h"
#include "LineSpeed.h"
#include "SourceSyntax.h"
#include "WholeFile.h"

namespace qel {

namespace {

constexpr std::size_t maxBytes = 255;
constexpr std::size_t maxArgumentRecords = 255;
constexpr long long maxU16 = std::numeric_limits<std::uint16_t>::max();
constexpr long long minI32 = std::numeric_limits<std::int32_t>::min();
constexpr long long maxI32 = std::numeric_limits<std::int32_t>::max();

const char* const argumentUsage =
    "usage: argument <command> <number> type <letter> pos <n> len <n> min <n> max <n>";

bool isCatalogueName(const std::string& name) {
    return CommandCatalogue::find(name) != nullptr;
}

std::string show(const std::string& value) {
    return SourceSyntax::word(value);
}

std::string argumentLabel(const std::string& command, unsigned number) {
    return "argument " + std::to_string(number) + " of " + show(command);
}

}  // namespace

DefinitionModel DefinitionSource::compile(const std::string& text, const std::string& fileName) {
    return DefinitionSource(fileName).run(text);
}

DefinitionModel DefinitionSource::compileFile(const std::string& path) {
    return compile(WholeFile::read(path), path);
}

void DefinitionSource::fail(int line, const std::string& message) const {
    throw Error(fileName_ + ":" + std::to_string(line) + ": " + message);
}

DefinitionModel DefinitionSource::run(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++line_;
        std::vector<std::string> values;
        try {
            values = SourceSyntax::split(text.substr(start, end - start));
        } catch (const SourceSyntax::Error& error) {
            fail(error.what());
        }
        if (!values.empty()) {
            statement(values);
        }
        start = end + 1;
    }
    if (current_ != nullptr) {
        finish(*current_);
    }
    return assemble();
}

void DefinitionSource::statement(const std::vector<std::string>& values) {
    static const std::set<std::string> settings = {"baudrate", "bytesize", "parity",  "stopbits",
                                                   "timeout",  "delay",    "checksum"};
    const std::string& keyword = values[0];
    if (keyword == "endiancheck" || keyword == "compiledate") {
        headerValue(values);
    } else if (keyword == "projector") {
        projector(values);
    } else if (settings.count(keyword) > 0 || keyword == "command" || keyword == "argument") {
        if (current_ == nullptr) {
            fail(keyword + " outside a projector; begin one with: projector <name>");
        }
        if (keyword == "command") {
            command(values);
        } else if (keyword == "argument") {
            argument(values);
        } else {
            setting(values);
        }
    } else {
        fail("unknown keyword " + show(keyword));
    }
}

void DefinitionSource::noRepeat(std::map<std::string, int>& lines,
                                const std::string& keyword) const {
    const auto [given, fresh] = lines.emplace(keyword, line_);
    if (!fresh) {
        fail(keyword + " is given twice (first at line " + std::to_string(given->second) + ")");
    }
}

long long DefinitionSource::number(const std::string& text, const std::string& what, long long low,
                                   long long high) const {
    std::size_t digits = text.size();
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        --digits;
    }
    const bool wellFormed =
        digits > 0 &&
        text.find_first_not_of("0123456789", text.size() - digits) == std::string::npos;
    if (!wellFormed) {
        fail(what + " must be a whole number, not " + show(text));
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < low || value > high) {
        fail(what + " " + text + " is outside " + std::to_string(low) + ".." +
             std::to_string(high));
    }
    return value;
}

void DefinitionSource::checkCommandName(const std::string& name) const {
    if (!isCatalogueName(name)) {
        fail("unknown command " + show(name));
    }
}

void DefinitionSource::headerValue(const std::vector<std::string>& values) {
    const std::string& keyword = values[0];
    if (values.size() != 2) {
        fail("usage: " + keyword + " <number>");
    }
    if (current_ != nullptr) {
        fail(keyword + " belongs before the first projector");
    }
    noRepeat(headerLines_, keyword);
    if (keyword == "endiancheck") {
        header_.endianCheck = static_cast<std::uint16_t>(number(values[1], keyword, 0, 255));
    } else {
        header_.compileDate = static_cast<std::int32_t>(number(values[1], keyword, minI32, maxI32));
    }
}

void DefinitionSource::projector(const std::vector<std::string>& values) {
    if (values.size() != 2) {
        fail("usage: projector <name>");
    }
    const std::string& name = values[1];
    if (name.empty() || name.size() > maxBytes) {
        fail("a projector name has 1 to " + std::to_string(maxBytes) + " bytes");
    }
    for (const auto& earlier : projectors_) {
        if (earlier.settings.name == name) {
            fail("projector " + show(name) + " is already described at line " +
                 std::to_string(earlier.line));
        }
    }
    if (current_ != nullptr) {
        finish(*current_);
    }
    projectors_.emplace_back();
    current_ = &projectors_.back();
    current_->line = line_;
    current_->settings.name = name;
}

void DefinitionSource::setting(const std::vector<std::string>& values) {
    static const std::map<std::string, std::string> usage = {
        {"baudrate", "<baud>"},   {"bytesize", "5|6|7|8"},       {"parity", "none|odd|even"},
        {"stopbits", "1|2"},      {"timeout", "<milliseconds>"}, {"delay", "<milliseconds>"},
        {"checksum", "none|sum"},
    };
    const std::string& keyword = values[0];
    if (values.size() != 2) {
        fail("usage: " + keyword + " " + usage.at(keyword));
    }
    noRepeat(current_->settingLines, keyword);
    const std::string& value = values[1];
    auto& settings = current_->settings;
    if (keyword == "baudrate") {
        const long long baud = number(value, keyword, 1, maxI32);
        if (LineSpeed::of(static_cast<int>(baud)) == B0) {
            fail("baudrate " + value + " is no speed of the serial line");
        }
        settings.baudrate = static_cast<std::uint32_t>(baud);
    } else if (keyword == "bytesize") {
        settings.bytesize = static_cast<std::uint8_t>(number(value, keyword, 5, 8));
    } else if (keyword == "stopbits") {
        settings.stopbits = static_cast<std::uint8_t>(number(value, keyword, 1, 2));
    } else if (keyword == "timeout") {
        settings.timeout = static_cast<std::uint16_t>(number(value, keyword, 0, maxU16));
    } else if (keyword == "delay") {
        settings.delay = static_cast<std::uint16_t>(number(value, keyword, 0, maxU16));
    } else if (keyword == "parity") {
        static const std::map<std::string, std::uint8_t> parities = {
            {"none", 0}, {"odd", 1}, {"even", 2}};
        const auto found = parities.find(value);
        if (found == parities.end()) {
            fail("usage: parity " + usage.at(keyword));
        }
        settings.parity = found->second;
    } else {
        if (value != "none" && value != "sum") {
            fail("usage: checksum " + usage.at(keyword));
        }
        settings.checksum = value == "sum" ? 1 : 0;
    }
}

void DefinitionSource::command(const std::vector<std::string>& values) {
    if (values.size() != 3) {
        fail("usage: command <name> \"<template>\"");
    }
    const std::string& name = values[1];
    checkCommandName(name);
    if (values[2].size() > maxBytes) {
        fail("the template of " + name + " has " + std::to_string(values[2].size()) +
             " bytes, at most " + std::to_string(maxBytes) + " fit");
    }
    const auto [parsed, fresh] = current_->commands.emplace(name, ParsedCommand{line_, values[2]});
    if (!fresh) {
        fail("command " + name + " is already defined at line " +
             std::to_string(parsed->second.line));
    }
    if (commandIds_.count(name) == 0) {
        commandOrder_.push_back(name);
        commandIds_[name] = static_cast<std::uint16_t>(commandOrder_.size());
    }
}

void DefinitionSource::argument(const std::vector<std::string>& values) {
    if (values.size() < 3 || (values.size() - 3) % 2 != 0) {
        fail(argumentUsage);
    }
    const std::string& name = values[1];
    checkCommandName(name);
    if (CommandCatalogue::find(name)->argument == ArgumentType::none) {
        fail(name + " takes no arguments");
    }
    const auto argumentNumber =
        static_cast<unsigned>(number(values[2], "the argument number", 1, maxU16));
    const std::string label = argumentLabel(name, argumentNumber);

    std::map<std::string, std::string> fields;
    std::map<std::string, int> fieldLines;
    for (std::size_t i = 3; i < values.size(); i += 2) {
        const std::string& key = values[i];
        if (key != "type" && key != "pos" && key != "len" && key != "min" && key != "max") {
            fail("unknown argument field " + show(key) + "; " + argumentUsage);
        }
        noRepeat(fieldLines, key);
        fields[key] = values[i + 1];
    }
    for (const char* key : {"type", "pos", "len", "min", "max"}) {
        if (fields.count(key) == 0) {
            fail(label + " has no " + key + "; " + argumentUsage);
        }
    }

    DefinitionModel::ArgumentRecord record;
    record.number = static_cast<std::uint16_t>(argumentNumber);
    if (fields["type"].size() != 1) {
        fail("the type of " + label + " is one character, not " + show(fields["type"]));
    }
    record.type = static_cast<std::uint8_t>(fields["type"][0]);
    record.pos = static_cast<std::uint8_t>(number(fields["pos"], "pos", 0, 255));
    int fractionDigits = 0;
    if (record.type == 'D') {
        // Digits before and after the point, each in 4 bits.
        const std::string& len = fields["len"];
        const std::size_t point = len.find('.');
        const std::string before = len.substr(0, point);
        const std::string after = point == std::string::npos ? "" : len.substr(point + 1);
        const auto inRange = [](const std::string& text) {
            return !text.empty() && text.size() <= 2 &&
                   text.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoi(text) <= 15;
        };
        if (point == std::string::npos || !inRange(before) || !inRange(after)) {
            fail("len of a D argument is <digits before>.<digits after>, each 0..15, not " +
                 show(len));
        }
        fractionDigits = std::stoi(after);
        record.len = static_cast<std::uint8_t>(std::stoi(before) | (fractionDigits << 4));
    } else {
        record.len = static_cast<std::uint8_t>(number(fields["len"], "len", 0, 255));
    }
    // A D argument's bounds are in the same units as its values.
    const auto bound = [&](const std::string& key) -> std::int32_t {
        if (record.type != 'D') {
            return static_cast<std::int32_t>(number(fields[key], key, minI32, maxI32));
        }
        try {
            return SourceSyntax::parseFixedPoint(fields[key], fractionDigits);
        } catch (const SourceSyntax::Error& error) {
            fail(key + " of " + label + ": " + error.what());
        }
    };
    record.min = bound("min");
    record.max = bound("max");
    if (record.min > record.max) {
        fail("min " + fields["min"] + " of " + label + " is above its max " + fields["max"]);
    }

    const auto [parsed, fresh] = current_->arguments.emplace(std::make_pair(name, argumentNumber),
                                                             ParsedArgument{line_, record});
    if (!fresh) {
        fail(label + " is already defined at line " + std::to_string(parsed->second.line));
    }
}

// What needs the whole projector: its settings and how arguments fit their templates.
void DefinitionSource::finish(const ParsedProjector& parsed) {
    const std::string& name = parsed.settings.name;
    if (parsed.settingLines.count("baudrate") == 0) {
        fail(parsed.line, "projector " + show(name) + " has no baudrate");
    }
    if (parsed.arguments.size() > maxArgumentRecords) {
        fail(parsed.line,
             "projector " + show(name) + " has " + std::to_string(parsed.arguments.size()) +
                 " argument records, at most " + std::to_string(maxArgumentRecords) + " fit");
    }
    std::string previousCommand;
    const ParsedArgument* previous = nullptr;
    for (const auto& [key, argument] : parsed.arguments) {
        const auto& [command, number] = key;
        const std::string label = argumentLabel(command, number);
        const auto found = parsed.commands.find(command);
        if (found == parsed.commands.end()) {
            fail(argument.line, label + ": projector " + show(name) + " has no command " + command);
        }
        const std::size_t size = found->second.bytes.size();
        if (argument.record.pos > size) {
            fail(argument.line, label + " at pos " + std::to_string(argument.record.pos) +
                                    " lies beyond its " + std::to_string(size) + "-byte template");
        }
        // The daemon fills arguments in from left to right.
        if (previous != nullptr && previousCommand == command &&
            argument.record.pos < previous->record.pos) {
            fail(argument.line, label + " at pos " + std::to_string(argument.record.pos) +
                                    " lies before argument " +
                                    std::to_string(previous->record.number) + " at pos " +
                                    std::to_string(previous->record.pos));
        }
        previousCommand = command;
        previous = &argument;
    }
}

DefinitionModel DefinitionSource::assemble() const {
    DefinitionModel model = header_;
    for (const auto& name : commandOrder_) {
        model.commandList.push_back({commandIds_.at(name), name});
    }
    for (const ParsedProjector& parsed : projectors_) {
        DefinitionModel::ProjectorModel projector = parsed.settings;
        for (const auto& [name, command] : parsed.commands) {
            projector.commands.push_back({commandIds_.at(name), command.bytes});
        }
        std::sort(projector.commands.begin(), projector.commands.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        for (const auto& [key, argument] : parsed.arguments) {
            DefinitionModel::ArgumentRecord record = argument.record;
            record.id = commandIds_.at(key.first);
            projector.arguments.push_back(record);
        }
        std::sort(projector.arguments.begin(), projector.arguments.end(),
                  [](const auto& a, const auto& b) {
                      return a.id != b.id ? a.id < b.id : a.number < b.number;
                  });
        model.projectors.push_back(std::move(projector));
    }
    return model;
}

}  // namespace qel
