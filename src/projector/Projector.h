#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CommandCatalogue.h"

namespace qel {

class Command;
class SerialConnector;
class SerialSettings;

// One projector model: the serial template of every command it supports,
// the rules that fill a command's arguments into its template, and the
// checksum kind. Turns commands into the exact bytes for the port.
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

    Projector(std::string name, CommandTable commands, ArgumentTable arguments, int checksum);
    // A copy starts unconnected.
    Projector(const Projector& other);
    Projector& operator=(const Projector&) = delete;
    virtual ~Projector();

    // Builds a new serial connector from the settings (opening the port unless
    // the debug level is 2), replacing any earlier one.
    void connect(std::shared_ptr<SerialSettings> settings);

    // The connector's settings; empty while unconnected.
    std::shared_ptr<SerialSettings> serialSettings() const;

    bool hasCommand(const std::string& name) const { return commands_.count(name) > 0; }
    bool defines(CommandId id) const { return hasCommand(CommandCatalogue::info(id).name); }

    // Sends the bytes of a command that the model defines; a name it lacks is
    // dropped without a message. A command whose bytes cannot be built (its
    // definition does not fit its template) is dropped with a log line.
    // False only when the line failed: offline, or a write that did not go
    // out whole.
    bool execute(const Command& command);

    // A command name, possibly followed by arguments, as a command line.
    bool execute(const std::string& line);

    // The bytes as they are: no lookup, no checksum.
    bool sendRaw(const std::string& bytes);

    // Whether the serial device is lost; never while unconnected.
    bool isOffline() const;

    // Run when the serial device is lost (on the thread that noticed it).
    void setOnLineLost(std::function<void()> callback);

    // The main configuration's "cmd." overrides, identifier to value. A value
    // "&" + identifier makes the command send what that other one sends; any
    // other value is the command's template, written with \xhh escapes.
    // Raises the unescape error ("stoi") for a value it cannot decode.
    void applyOverrides(const std::map<std::string, std::string>& overrides);

    // The serial bytes for a command the model defines, checksum included.
    // Raises std::runtime_error when an argument definition does not fit the
    // template, and the "stoi" errors for an argument that reads as no integer.
    std::string build(const Command& command) const;

    // The checksum kind and every command with its argument definitions.
    void dump() const;

    const std::string& name() const { return name_; }
    const CommandTable& commands() const { return commands_; }
    const ArgumentTable& arguments() const { return arguments_; }
    int checksum() const { return checksum_; }

private:
    CommandTable commands_;
    ArgumentTable arguments_;
    std::shared_ptr<SerialConnector> connector_;
    std::string name_;
    int checksum_;
};

}  // namespace qel
