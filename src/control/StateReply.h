#pragma once

#include <string>

namespace qel {

class CommandExecutor;
class CommandQueue;
class StatusFlags;

// The whole state of the daemon as one JSON object on one line, the answer
// to "STATE": the version, the model, the link, the queue, each axis, the
// flags, the memory slots and what was last sent of the commands a panel
// shows (as sent, not read from the projector). Its schema ships as
// qel-state.schema.json. The application owns it with what it reads.
class StateReply {
public:
    // Without an executor (dumb mode) the model is null and there are no axes.
    StateReply(std::string version, std::string model, const StatusFlags& flags,
               const CommandQueue& queue, const CommandExecutor* executor);

    // The object and a line feed.
    std::string reply() const;

    // The text as a JSON string, quotes included; bytes outside printable
    // ASCII as \u escapes, so that any name gives valid JSON.
    static std::string quoted(const std::string& text);

private:
    const std::string version_;
    const std::string model_;
    const StatusFlags& flags_;
    const CommandQueue& queue_;
    const CommandExecutor* const executor_;
};

}  // namespace qel
