#include "BridgeMessages.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qel {

namespace {

using Json = nlohmann::json;

std::string utcTime(std::time_t at) {
    std::tm parts{};
    ::gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A number or null from a member of an object, whatever the object holds.
Json member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

std::string BridgeMessages::result(const std::string* command, const std::string& id,
                                   const std::string& outcome, const std::string& reason,
                                   const std::string& reply, std::time_t at) {
    Json message = Json::object();
    message["command"] = command ? Json(*command) : Json(nullptr);
    if (!id.empty()) {
        message["id"] = id;
    }
    message["outcome"] = outcome;
    message["reason"] = reason.empty() ? Json(nullptr) : Json(reason);
    if (!reply.empty()) {
        message["reply"] = reply;
    }
    message["time"] = utcTime(at);
    // Whatever the daemon said, the message stays valid UTF-8.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string BridgeMessages::nodeId(const std::string& baseTopic) {
    std::string id = baseTopic;
    for (char& c : id) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    return id;
}

std::vector<std::pair<std::string, std::string>> BridgeMessages::discovery(
    const Topics& topics, const std::string& state) {
    std::vector<std::pair<std::string, std::string>> configs;
    if (topics.discoveryPrefix.empty()) {
        return configs;
    }
    const Json parsed = Json::parse(state, nullptr, false);
    if (!parsed.is_object()) {
        return configs;
    }
    const Json model = member(parsed, "model");
    const Json version = member(parsed, "version");
    const std::string stateTopic = topics.base + "/state";
    const std::string commandTopic = topics.base + "/command";
    const std::string availabilityTopic = topics.base + "/availability";

    Json device = {{"identifiers", Json::array({topics.nodeId})},
                   {"name", model.is_string() ? model.get<std::string>() + " (" + topics.base + ")"
                                              : topics.base},
                   {"manufacturer", "qel"}};
    device["model"] = model.is_string() ? model : Json("dumb mode");
    if (version.is_string()) {
        device["sw_version"] = version;
    }
    const Json availability = Json::array({{{"topic", availabilityTopic}}});

    auto add = [&](const std::string& component, const std::string& object, Json config) {
        config["unique_id"] = topics.nodeId + "_" + object;
        config["object_id"] = topics.nodeId + "_" + object;
        config["device"] = device;
        if (!config.contains("availability")) {
            config["availability"] = availability;
        }
        config["qos"] = 1;
        configs.emplace_back(topics.discoveryPrefix + "/" + component + "/" + topics.nodeId + "/" +
                                 object + "/config",
                             config.dump(-1, ' ', false, Json::error_handler_t::replace));
    };

    // The switches show what was last sent through qel: the projector is
    // not asked.
    add("switch", "power",
        {{"name", "Power"},
         {"command_topic", commandTopic},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"state_topic", stateTopic},
         {"value_template",
          "{{ value_json.lastsent.power.value if value_json.lastsent.power else None }}"},
         {"state_on", "on"},
         {"state_off", "off"},
         {"optimistic", false}});
    add("switch", "shutter",
        {{"name", "Shutter closed"},
         {"command_topic", commandTopic},
         {"payload_on", "SHON"},
         {"payload_off", "SHOFF"},
         {"state_topic", stateTopic},
         {"value_template",
          "{{ value_json.lastsent.shutter.value if value_json.lastsent.shutter else None }}"},
         {"state_on", "closed"},
         {"state_off", "open"},
         {"optimistic", false}});
    for (const auto& [axis, command, title] :
         {std::tuple<const char*, const char*, const char*>{"zoom", "ZOOM", "Zoom"},
          {"focus", "FOCUS", "Focus"}}) {
        const Json usable = member(member(parsed, axis), "usable");
        // Home Assistant refuses a number whose maximum is not above its
        // minimum; uncalibrated, the entity is unavailable anyway.
        const long long max =
            usable.is_number_integer() ? std::max(usable.get<long long>(), 1LL) : 1;
        // Available only while calibrated: the second availability entry
        // reads the state.
        Json config = {
            {"name", title},
            {"command_topic", commandTopic},
            {"command_template", std::string(command) + " {{ value | int }}"},
            {"state_topic", stateTopic},
            {"value_template", std::string("{{ value_json.") + axis + ".position }}"},
            {"min", 0},
            {"max", max},
            {"step", 1},
            {"mode", "box"},
            {"availability_mode", "all"},
            {"availability",
             Json::array({{{"topic", availabilityTopic}},
                          {{"topic", stateTopic},
                           {"value_template", std::string("{{ 'online' if value_json.") + axis +
                                                  ".usable is number else 'offline' }}"}}})}};
        add("number", axis, std::move(config));
    }
    for (int slot = 1; slot <= topics.slots; ++slot) {
        const std::string number = std::to_string(slot);
        add("button", "memload" + number,
            {{"name", "Load lens memory " + number},
             {"command_topic", commandTopic},
             {"payload_press", "MEMLOAD " + number}});
    }
    add("button", "lensreset",
        {{"name", "Reset lens"}, {"command_topic", commandTopic}, {"payload_press", "LENSRESET"}});
    add("binary_sensor", "serial",
        {{"name", "Serial line"},
         {"device_class", "connectivity"},
         {"entity_category", "diagnostic"},
         {"state_topic", stateTopic},
         {"value_template", "{{ 'ON' if value_json.link == 'online' else 'OFF' }}"}});
    return configs;
}

}  // namespace qel
