#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "CommandCatalogue.h"
#include "LineSettings.h"

namespace qel {

class Command;

// One projector model: the serial template of every command it supports,
// the rules that fill a command's arguments into its template, the
// checksum kind and the line settings. Turns commands into the exact bytes
// for the port; it knows no port itself.
class Projector {
public:
    // How one argument is written into a template (an argument record of the
    // definition file).
    struct Argument {
        std::int32_t pos = 0;  // byte index in the template where the text goes
        // Field width; for "D" the low 4 bits are the digits before the
        // point, the high 4 bits those after it.
        std::int32_t len = 0;
        std::int32_t min = 0;
        std::int32_t max = 0;
        std::int32_t type = 0;  // format letter: 'A', 'B', 'D', 'I', 'X', other: plain decimal

        bool operator==(const Argument& other) const;
    };

    using CommandTable = std::map<std::string, std::string>;               // name to template
    using ArgumentTable = std::map<std::string, std::map<int, Argument>>;  // name, number (1..)

    static constexpr int checksumByteSum = 1;

    Projector(std::string name, CommandTable commands, ArgumentTable arguments, int checksum,
              LineSettings line = {});

    bool hasCommand(const std::string& name) const { return commands_.count(name) > 0; }
    bool defines(CommandId id) const { return hasCommand(CommandCatalogue::info(id).name); }

    // The main configuration's "cmd." overrides, identifier to value. A value
    // "&" + identifier makes the command send what that other one sends; any
    // other value is the command's template, written with \xhh escapes.
    // Raises the unescape error ("stoi") for a value it cannot decode.
    void applyOverrides(const std::map<std::string, std::string>& overrides);

    // Why the command's bytes cannot be built: an argument that one of the
    // template's fields needs is missing or failed its check, as "argument 1
    // is missing". Arguments beyond the fields are no concern. Empty when
    // the bytes can be built, and for a command the model lacks.
    std::string refusal(const Command& command) const;

    // The serial bytes for a command the model defines, checksum included.
    // Raises std::runtime_error with the refusal, and when an argument
    // definition does not fit the template.
    std::string build(const Command& command) const;

    // The checksum kind and every command with its argument definitions.
    void dump() const;

    const std::string& name() const { return name_; }
    const CommandTable& commands() const { return commands_; }
    const ArgumentTable& arguments() const { return arguments_; }
    int checksum() const { return checksum_; }
    const LineSettings& line() const { return line_; }

private:
    CommandTable commands_;
    ArgumentTable arguments_;
    std::string name_;
    int checksum_;
    LineSettings line_;
};

}  // namespace qel
