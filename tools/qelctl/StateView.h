#pragma once

#include <optional>
#include <string>

namespace qel {

// The daemon's STATE object as lines for people: one member a line
// ("busy: no", "zoom: position 1200, travel 5000, ..."), an object of
// objects (the slots, what was last sent) as a heading and one indented line
// each, a value sent at a time as "on (sent 2027-01-04T02:40:00Z)"; null
// shows as "-", true and false as "yes" and "no".
class StateView {
public:
    // Nothing when the text is no JSON object.
    static std::optional<std::string> readable(const std::string& json);
};

}  // namespace qel
