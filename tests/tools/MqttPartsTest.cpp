// qel-mqtt's parts: the reading of a command payload, the ids already seen,
// the result and discovery messages, the configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "BridgeMessages.h"
#include "CommandPayload.h"
#include "MqttConfig.h"
#include "RecentCommands.h"
#include "TempDir.h"

namespace qel {
namespace {

using Json = nlohmann::json;
using test::TempDir;

TEST(CommandPayload, TakesOneCommandLineAndRefusesTheRest) {
    struct Case {
        std::string payload;
        std::string id;
        std::string line;     // when accepted
        std::string refusal;  // a part of the reason, when refused
    };
    const std::vector<Case> cases = {
        {"SHON", "", "SHON", ""},
        {"ZOOM 1200\n", "", "ZOOM 1200", ""},
        {"ZOOM 1200\r\n", "", "ZOOM 1200", ""},
        {"@a-1_Z SHON", "a-1_Z", "SHON", ""},
        {"@abcdefghijklmnop MEMLOAD 2", "abcdefghijklmnop", "MEMLOAD 2", ""},
        {"RAW caf\xc3\xa9", "", "RAW caf\xc3\xa9", ""},
        {std::string(2048, 'A'), "", std::string(2048, 'A'), ""},
        {std::string(2049, 'A'), "", "", "2049 bytes"},
        {"", "", "", "empty"},
        {"   ", "", "", "empty"},
        {"@x ", "x", "", "empty"},
        {"@ SHON", "", "", "malformed id"},
        {"@abcdefghijklmnopq SHON", "", "", "malformed id"},
        {"@id", "", "", "malformed id"},
        {"@id:SHON", "", "", "malformed id"},
        {"@\xc3\xa9 SHON", "", "", "malformed id"},
        {"SHON\nSHOFF", "", "", "more than one line"},
        {"SHON\rSHOFF", "", "", "more than one line"},
        {std::string("SHON\0SHOFF", 10), "", "", "more than one line"},
        {"SHON\n\n", "", "", "more than one line"},
        {"\xff\xfe", "", "", "not UTF-8"},
        {"SHON \xc0\x80", "", "", "not UTF-8"},      // overlong NUL
        {"SHON \xed\xa0\x80", "", "", "not UTF-8"},  // a surrogate
        {"SHON \xf4\x90\x80\x80", "", "", "not UTF-8"},
        {"SHON \xe2\x82", "", "", "not UTF-8"},  // cut short
        {"WATCH 5", "", "", "bridge's own"},
        {"@w unwatch", "w", "", "bridge's own"},
    };
    for (const auto& c : cases) {
        const auto read = CommandPayload::read(c.payload);
        SCOPED_TRACE(c.payload.substr(0, 40));
        EXPECT_EQ(read.id, c.id);
        if (c.refusal.empty()) {
            EXPECT_TRUE(read.accepted()) << read.refusal;
            EXPECT_EQ(read.line, c.line);
        } else {
            EXPECT_FALSE(read.accepted());
            EXPECT_NE(read.refusal.find(c.refusal), std::string::npos) << read.refusal;
            EXPECT_EQ(read.line, "");
        }
    }
}

TEST(RecentCommands, CarriesOutAnIdOnceAndForgetsTheOldest) {
    RecentCommands recent(2);
    std::string result;
    EXPECT_EQ(recent.admit("a", result), RecentCommands::Seen::fresh);
    EXPECT_EQ(recent.admit("a", result), RecentCommands::Seen::pending);
    recent.finish("a", "{a}");
    EXPECT_EQ(recent.admit("a", result), RecentCommands::Seen::done);
    EXPECT_EQ(result, "{a}");
    EXPECT_EQ(recent.admit("b", result), RecentCommands::Seen::fresh);
    EXPECT_EQ(recent.admit("c", result), RecentCommands::Seen::fresh);  // "a" goes
    EXPECT_EQ(recent.admit("b", result), RecentCommands::Seen::pending);
    EXPECT_EQ(recent.admit("a", result), RecentCommands::Seen::fresh);
}

TEST(BridgeMessages, ResultIsValidJsonWhateverItCarries) {
    const std::string command = "SHON";
    const auto ok = Json::parse(BridgeMessages::result(&command, "", "ok", "", "", 1799030400));
    EXPECT_EQ(ok, Json::parse(R"({"command":"SHON","outcome":"ok","reason":null,)"
                              R"("time":"2027-01-04T02:40:00Z"})"));

    const std::string status = "STATUS";
    const auto reply =
        Json::parse(BridgeMessages::result(&status, "q\"1", "ok", "", "IDLE \"x\"", 0));
    EXPECT_EQ(reply["id"], "q\"1");
    EXPECT_EQ(reply["reply"], "IDLE \"x\"");
    EXPECT_EQ(reply["time"], "1970-01-01T00:00:00Z");

    // A reason from the daemon that is not UTF-8 still makes valid JSON.
    const auto odd = Json::parse(BridgeMessages::result(nullptr, "", "refused", "bad \xff", "", 0));
    EXPECT_TRUE(odd["command"].is_null());
    EXPECT_EQ(odd["outcome"], "refused");
    EXPECT_TRUE(odd["reason"].is_string());
}

const char* const calibratedState =
    R"({"version":"1.11.0","model":"Studio 4K","dumb":false,"link":"online","busy":false,)"
    R"("executing":null,"waiting":0,)"
    R"("zoom":{"position":1200,"travel":5000,"usable":4800,"target":null,"resetting":false,)"
    R"("calibrating":false,"steps":null},)"
    R"("focus":{"position":null,"travel":null,"usable":null,"target":null,"resetting":false,)"
    R"("calibrating":false,"steps":null},"flags":[],"slots":{},)"
    R"("lastsent":{"note":"as last sent through qel, not read from the projector","power":null,)"
    R"("shutter":null,"picturemute":null,"avmute":null,"soundmute":null,"input":null,"freeze":null}})";

TEST(BridgeMessages, DiscoveryGivesEveryEntityWithWhatHomeAssistantRequires) {
    const BridgeMessages::Topics topics{"qel/hall", "homeassistant",
                                        BridgeMessages::nodeId("qel/hall"), 3};
    const auto configs = BridgeMessages::discovery(topics, calibratedState);
    std::set<std::string> seen;
    for (const auto& [topic, text] : configs) {
        SCOPED_TRACE(topic);
        const auto config = Json::parse(text);
        seen.insert(topic);
        // <prefix>/<component>/<node id>/<object id>/config
        const auto component = topic.substr(14, topic.find('/', 14) - 14);
        EXPECT_EQ(topic.rfind("homeassistant/" + component + "/qel_hall/", 0), 0u);
        EXPECT_EQ(topic.substr(topic.size() - 7), "/config");
        EXPECT_EQ(config["unique_id"].get<std::string>().rfind("qel_hall_", 0), 0u);
        EXPECT_EQ(config["device"]["identifiers"], Json::array({"qel_hall"}));
        EXPECT_EQ(config["device"]["model"], "Studio 4K");
        EXPECT_EQ(config["device"]["sw_version"], "1.11.0");
        EXPECT_EQ(config["availability"][0]["topic"], "qel/hall/availability");
        if (component == "binary_sensor") {
            EXPECT_EQ(config["state_topic"], "qel/hall/state");
        } else {
            EXPECT_EQ(config["command_topic"], "qel/hall/command");
        }
        if (component == "switch") {
            EXPECT_EQ(config["state_topic"], "qel/hall/state");
        }
        if (component == "button") {
            EXPECT_TRUE(config["payload_press"].is_string());
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{
                        "homeassistant/switch/qel_hall/power/config",
                        "homeassistant/switch/qel_hall/shutter/config",
                        "homeassistant/number/qel_hall/zoom/config",
                        "homeassistant/number/qel_hall/focus/config",
                        "homeassistant/button/qel_hall/memload1/config",
                        "homeassistant/button/qel_hall/memload2/config",
                        "homeassistant/button/qel_hall/memload3/config",
                        "homeassistant/button/qel_hall/lensreset/config",
                        "homeassistant/binary_sensor/qel_hall/serial/config",
                    }));

    const auto zoom = Json::parse(configs[2].second);
    EXPECT_EQ(zoom["min"], 0);
    EXPECT_EQ(zoom["max"], 4800);
    EXPECT_EQ(zoom["command_template"], "ZOOM {{ value | int }}");
    EXPECT_EQ(zoom["availability_mode"], "all");
    EXPECT_EQ(zoom["availability"][1]["topic"], "qel/hall/state");
    // Not calibrated: unavailable by the state, with a range Home Assistant
    // accepts (its maximum above its minimum).
    const auto focus = Json::parse(configs[3].second);
    EXPECT_GT(focus["max"], focus["min"]);
    EXPECT_NE(focus["availability"][1]["value_template"].get<std::string>().find("focus.usable"),
              std::string::npos);
    const auto power = Json::parse(configs[0].second);
    EXPECT_EQ(power["payload_on"], "ON");
    EXPECT_EQ(power["payload_off"], "OFF");

    EXPECT_TRUE(
        BridgeMessages::discovery({"qel/hall", "", "qel_hall", 3}, calibratedState).empty());
    EXPECT_TRUE(BridgeMessages::discovery(topics, "not json").empty());
}

class MqttConfigFile : public testing::Test {
protected:
    MqttConfig load(const std::string& lines) {
        return MqttConfig::load(dir_.write("qel-mqtt.cfg", "qelconfig = " + daemon_ + "\n" + lines),
                                true, "board 7");
    }

    TempDir dir_;
    std::string daemon_ = dir_.write("qel.cfg", "controlchannel = 0.0.0.0:7790\n");
};

TEST_F(MqttConfigFile, DefaultsComeFromTheHostName) {
    const auto config = load("");
    EXPECT_EQ(config.baseTopic, "qel/board_7");
    EXPECT_EQ(config.groupTopic, "qel/all");
    EXPECT_EQ(config.clientId, "qel-mqtt-board_7");
    EXPECT_EQ(config.discoveryPrefix, "homeassistant");
    EXPECT_EQ(config.brokerHost, "127.0.0.1");
    EXPECT_EQ(config.brokerPort, 1883);
    EXPECT_EQ(config.controlHost, "127.0.0.1");
    EXPECT_EQ(config.controlPort, 7790);
    EXPECT_EQ(load("discoveryprefix =\n").discoveryPrefix, "");
    EXPECT_EQ(load("cafile = ca.pem\n").brokerPort, 8883);
    EXPECT_EQ(load("broker = mqtt.example:1999\n").brokerHost, "mqtt.example");
}

TEST_F(MqttConfigFile, PasswordOnlyFromAFileOthersCannotRead) {
    const std::string secret = dir_.write("secret", "s3cret\nrest\n");
    ::chmod(secret.c_str(), 0640);
    EXPECT_EQ(load("username = qel\npasswordfile = " + secret + "\n").password, "s3cret");
    ::chmod(secret.c_str(), 0644);
    EXPECT_THROW(load("username = qel\npasswordfile = " + secret + "\n"), std::runtime_error);
}

TEST_F(MqttConfigFile, RefusesWhatCannotWork) {
    const std::string secret = dir_.write("secret", "s3cret\n");
    ::chmod(secret.c_str(), 0600);
    for (const std::string& lines : std::vector<std::string>{
             "basetopic = qel/+\n",
             "grouptopic = qel/#\n",
             "basetopic = /qel\n",
             "grouptopic = qel/board_7\n",
             "discoveryprefix = ha/\n",
             "broker = host:99999\n",
             "broker = :1883\n",
             "certfile = c.pem\ncafile = ca.pem\n",
             "certfile = c.pem\nkeyfile = k.pem\n",
             "passwordfile = " + secret + "\n",
             "username = u\npasswordfile = " + dir_.file("missing") + "\n",
             "username = u\npasswordfile = " + dir_.path() + "\n",
             "slots = 100\n",
             "watchlease = 1\n",
         }) {
        EXPECT_THROW(load(lines), std::runtime_error) << lines;
    }
    EXPECT_THROW(MqttConfig::load(dir_.file("none.cfg"), true, "h"), std::runtime_error);
}

}  // namespace
}  // namespace qel
