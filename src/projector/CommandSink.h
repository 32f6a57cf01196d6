#pragma once

#include <string>

#include "CommandCatalogue.h"

namespace qel {

class Command;

// Where the command executor and the lens axes send commands: the
// configured model's bytes on the serial line in the daemon, a record of
// what was sent in the tests.
class CommandSink {
public:
    virtual ~CommandSink() = default;

    // Whether the model has bytes for the command.
    virtual bool defines(CommandId id) const = 0;

    // Why the model cannot build the command's bytes: an argument one of
    // its fields needs is missing or malformed ("argument 1 is missing").
    // Empty when it can, and for a command the model lacks.
    virtual std::string refusal(const Command& command) const = 0;

    // The model's bytes for the command; one the model lacks sends nothing.
    // False only when the line failed: offline, or a write that did not go
    // out whole.
    virtual bool send(const Command& command) = 0;

    // The bytes as they are: no lookup, no checksum.
    virtual bool sendRaw(const std::string& bytes) = 0;

    // As send and sendRaw, with the log's text of a failed write in
    // failure; it stays empty when the line was offline.
    virtual bool sendReporting(const Command& command, std::string& failure) {
        (void)failure;
        return send(command);
    }
    virtual bool sendRawReporting(const std::string& bytes, std::string& failure) {
        (void)failure;
        return sendRaw(bytes);
    }

    // Whether the serial device is lost.
    virtual bool isOffline() const = 0;

    // The pause after each command, from the next one on; any value.
    virtual void setDelay(int milliseconds) = 0;
};

}  // namespace qel
