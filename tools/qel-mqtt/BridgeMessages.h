#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// The JSON the bridge publishes besides the daemon's own state: a command's
// result, and Home Assistant's discovery configurations for the projector.
class BridgeMessages {
public:
    struct Topics {
        std::string base;             // <base>/state, /availability, /command
        std::string discoveryPrefix;  // empty: no discovery
        std::string nodeId;           // the discovery topics' node level
        int slots = 0;                // memory slot buttons 1..slots
    };

    // {"command":..., "outcome":"ok"|"dropped"|"refused"|"failed",
    // "reason":... or null, "time":"<UTC>Z"}, with "id" when the command
    // carried one and "reply" for a command that answers with text. A
    // command that is not text is null.
    static std::string result(const std::string* command, const std::string& id,
                              const std::string& outcome, const std::string& reason,
                              const std::string& reply, std::time_t at);

    // The discovery topic and retained configuration of every entity, from
    // the daemon's STATE JSON: the device's model and version, the lens
    // travels (the number entities' maximum). Empty when there is no prefix
    // or the state is no JSON object.
    static std::vector<std::pair<std::string, std::string>> discovery(const Topics& topics,
                                                                      const std::string& state);

    // The topic level made of the base topic: letters, digits, "_" and "-".
    static std::string nodeId(const std::string& baseTopic);
};

}  // namespace qel
