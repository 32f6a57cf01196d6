#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel {

// The daemon's status line taken apart, for tools that show it or hand it
// on as JSON. parse accepts only the forms the daemon writes, so that a
// stray datagram is never mistaken for a status.
class StatusReply {
public:
    struct Axis {
        enum class State {
            Ready,        // "1200/5000": at rest on a known position
            Moving,       // "1200/5000>3000": a target is pending or being reached
            Resetting,    // "resetting>0": driving to the end stop, then to the target
            Calibrating,  // "345": counting steps, no maximum yet
            Undefined,    // "undefined": no reference since the start
        };

        std::string name;
        State state = State::Undefined;
        std::optional<int> position;
        std::optional<int> maximum;
        std::optional<int> target;
    };

    // The line as the daemon sends it, with or without its line feed;
    // nothing when it is not a status line.
    static std::optional<StatusReply> parse(const std::string& line);

    // One JSON object on one line, without a line feed, such as
    // {"busy":false,"axes":[{"name":"zoom","state":"ready","position":1200,
    // "maximum":5000}],"flags":["HELO"]}. "position" and "maximum" are null
    // when the state has none; "target" appears only when there is one.
    std::string toJson() const;

    // The text as a JSON string, quotes included.
    static std::string jsonString(const std::string& text);

    // "ready", "moving", "resetting", "calibrating", "undefined".
    static const char* stateName(Axis::State state);

    bool busy() const { return busy_; }
    const std::vector<Axis>& axes() const { return axes_; }
    // In the order of the line: "HELO", "LCU", "DUMB", "DEBUG", "OFFLINE".
    const std::vector<std::string>& flags() const { return flags_; }

private:
    bool busy_ = false;
    std::vector<Axis> axes_;
    std::vector<std::string> flags_;
};

}  // namespace qel
