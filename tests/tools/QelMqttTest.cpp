// qel-mqtt as a process between a real Mosquitto broker and the real daemon,
// the lens model on a pseudo-terminal; mosquitto_sub and mosquitto_pub as
// the outside clients.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "MqttBroker.h"
#include "PseudoTerminal.h"
#include "TcpRelay.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"
#include "ToolVersion.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::Daemon;
using test::MqttBroker;
using test::MqttSubscriber;
using test::PseudoTerminal;
using test::TcpRelay;
using test::TempDir;
using test::TestModels;
using test::ToolProcess;

class QelMqtt : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.started()) << broker_.log();
        // The lens model, with the shutter and power commands both ways.
        const std::string model =
            TestModels::lensModel + "    command SHOFF \"SHOFF\\r\"\n    command OFF \"POF\\r\"\n";
        daemon_ = std::make_unique<Daemon>(
            dir_, "definitionfile = " + TestModels::write(dir_, "qel.ccd", model) +
                      "\nprojector = LENS\nserial.device = " + port_.path() + "\n");
        ASSERT_TRUE(daemon_->started()) << daemon_->output();
    }

    // qel-mqtt in front of the daemon, until the test ends or it is stopped.
    std::unique_ptr<ToolProcess> bridge(const std::string& more = "", int brokerPort = 0) {
        // A file of its own: the one before may not have been read yet.
        const std::string config = dir_.write(
            "qel-mqtt-" + std::to_string(++bridges_) + ".cfg",
            "broker = 127.0.0.1:" + std::to_string(brokerPort != 0 ? brokerPort : broker_.port()) +
                "\nqelconfig = " + daemon_->configPath() +
                "\nbasetopic = qel/hall\ngrouptopic = qel/venue"
                "\ndiscoveryprefix = ha\nslots = 2\nwatchlease = 2\n" +
                more);
        return std::make_unique<ToolProcess>(QELMQTT_BINARY,
                                             std::vector<std::string>{"-c", config});
    }

    // The payload of the newest message on the topic ("" when none came).
    static std::string newest(const MqttSubscriber& subscriber, const std::string& topic) {
        const auto all = subscriber.messages(topic);
        return all.empty() ? "" : all.back().substr(2);
    }

    // Waits for a message on the topic whose payload holds the text.
    static bool waitForPayload(MqttSubscriber& subscriber, const std::string& topic,
                               const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& message : subscriber.messages(topic)) {
                if (message.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TempDir dir_;
    PseudoTerminal port_;
    MqttBroker broker_{dir_};
    std::unique_ptr<Daemon> daemon_;
    int bridges_ = 0;
};

TEST_F(QelMqtt, CommandsFromBothTopicsReachTheLineOnceWithTheirResults) {
    MqttSubscriber results(broker_, {"qel/hall/result", "qel/hall/state", "qel/hall/availability"});
    ASSERT_TRUE(results.ready()) << results.output();
    const auto tool = bridge();
    // Published once its subscriptions are asked for.
    ASSERT_TRUE(waitForPayload(results, "qel/hall/availability", "line"))
        << tool->output() << tool->errors();

    ASSERT_EQ(broker_.publish("qel/hall/command", "SHON"), 0);
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHON\r");
    ASSERT_TRUE(waitForPayload(results, "qel/hall/result", R"("command":"SHON")"))
        << results.output() << tool->output();
    const auto shon = Json::parse(newest(results, "qel/hall/result"));
    EXPECT_EQ(shon["outcome"], "ok");
    EXPECT_TRUE(shon["reason"].is_null());
    EXPECT_EQ(shon["time"].get<std::string>().size(), 20u);
    // The state follows the change, and a newcomer gets it retained.
    ASSERT_TRUE(waitForPayload(results, "qel/hall/state", R"("shutter":{"value":"closed")"))
        << results.output();
    MqttSubscriber late(broker_, {"qel/hall/state"});
    ASSERT_TRUE(late.ready());
    ASSERT_TRUE(waitForPayload(late, "qel/hall/state", R"("value":"closed")", 5s));
    EXPECT_EQ(late.messages("qel/hall/state").front().substr(0, 2), "1 ");

    // The group topic: every bridge of the venue takes it.
    ASSERT_EQ(broker_.publish("qel/venue/command", "SHOFF"), 0);
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHOFF\r");
    EXPECT_TRUE(waitForPayload(results, "qel/hall/result", R"("command":"SHOFF","outcome":"ok")"));

    // A change made past the bridge, straight on the control channel: the
    // daemon's watch brings it.
    daemon_->send("ON");
    EXPECT_EQ(port_.readUntil("\r", 5s), "PON\r");
    ASSERT_TRUE(waitForPayload(results, "qel/hall/state", R"("power":{"value":"on")"))
        << results.output();
    const auto state = Json::parse(newest(results, "qel/hall/state"));
    EXPECT_EQ(state["link"], "online");
    EXPECT_EQ(state["model"], "LENS");

    // The same message again, as a redelivery brings it: carried out once,
    // whether it comes while the first is under way or after its result.
    const auto withId = [&] {
        std::vector<std::string> found;
        for (const auto& message : results.messages("qel/hall/result")) {
            if (message.find(R"("id":"show-1")") != std::string::npos) {
                found.push_back(message);
            }
        }
        return found;
    };
    ASSERT_EQ(broker_.publish("qel/hall/command", "@show-1 OFF"), 0);
    ASSERT_EQ(broker_.publish("qel/hall/command", "@show-1 OFF"), 0);
    ASSERT_TRUE(waitForPayload(results, "qel/hall/result", R"("id":"show-1")"));
    ASSERT_EQ(broker_.publish("qel/hall/command", "@show-1 OFF"), 0);
    for (int wait = 0; wait < 500 && withId().size() < 2; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(port_.readQuiet(700ms), "POF\r");
    const auto repeated = withId();
    ASSERT_GE(repeated.size(), 2u) << results.output();
    for (const auto& message : repeated) {
        EXPECT_EQ(message, repeated.front());
    }
    EXPECT_EQ(Json::parse(repeated.front().substr(2))["outcome"], "ok");

    // The daemon's own refusal, with its reason.
    ASSERT_EQ(broker_.publish("qel/hall/command", "NOSUCHCOMMAND"), 0);
    ASSERT_TRUE(waitForPayload(results, "qel/hall/result", R"("command":"NOSUCHCOMMAND")"));
    const auto unknown = Json::parse(newest(results, "qel/hall/result"));
    EXPECT_EQ(unknown["outcome"], "refused");
    EXPECT_TRUE(unknown["reason"].is_string());

    // Payloads that are not one command line never reach the daemon.
    const std::map<std::string, std::string> bad = {
        {std::string(3000, 'A'), "3000 bytes"},
        {"SHON \xff\xfe", "not UTF-8"},
        {"SHON\nOFF", "more than one line"},
        {"UNWATCH", "bridge's own"},
    };
    for (const auto& [payload, reason] : bad) {
        ASSERT_EQ(broker_.publish("qel/hall/command", payload), 0);
        EXPECT_TRUE(waitForPayload(results, "qel/hall/result", reason)) << reason;
    }
    EXPECT_EQ(port_.readQuiet(300ms), "");
    const auto binary = Json::parse(newest(results, "qel/hall/result"));
    EXPECT_EQ(binary["outcome"], "refused");
    // Still following the daemon after all that.
    ASSERT_EQ(broker_.publish("qel/hall/command", "SHON"), 0);
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHON\r");
}

TEST_F(QelMqtt, AvailabilityFollowsTheBridgeAndTheDaemon) {
    MqttSubscriber watch(broker_, {"qel/hall/availability"});
    ASSERT_TRUE(watch.ready());
    // What the availability said from the first "online" on, each change once.
    const auto changes = [&] {
        std::vector<std::string> seen;
        for (const auto& message : watch.messages("qel/hall/availability")) {
            if (seen.empty() ? message.substr(2) == "online" : seen.back() != message.substr(2)) {
                seen.push_back(message.substr(2));
            }
        }
        return seen;
    };
    const auto waitForChanges = [&](const std::vector<std::string>& expected) {
        for (int wait = 0; wait < 1000 && changes() != expected; ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        return changes() == expected;
    };
    auto tool = bridge();
    ASSERT_TRUE(waitForChanges({"online"})) << watch.output() << tool->output();

    // Killed: the broker's last will says it.
    ::kill(tool->process().pid(), SIGKILL);
    tool->wait();
    EXPECT_TRUE(waitForChanges({"online", "offline"})) << watch.output();

    tool = bridge();
    ASSERT_TRUE(waitForChanges({"online", "offline", "online"})) << watch.output();
    // The daemon gone: offline, while the state stays the last one known.
    EXPECT_EQ(daemon_->quit(), 0);
    EXPECT_TRUE(waitForChanges({"online", "offline", "online", "offline"}))
        << watch.output() << tool->output();
    EXPECT_NE(tool->output().find("no answer from the daemon"), std::string::npos);

    // Stopped: "offline" from the bridge itself, and a clean exit.
    ::kill(tool->process().pid(), SIGTERM);
    EXPECT_EQ(tool->wait(), 0) << tool->errors();
    MqttSubscriber late(broker_, {"qel/hall/availability"});
    EXPECT_TRUE(late.waitFor("1 qel/hall/availability offline", 5s));
}

TEST_F(QelMqtt, AnnouncesTheProjectorToHomeAssistant) {
    const auto tool = bridge();
    MqttSubscriber watch(broker_, {"qel/hall/availability"});
    ASSERT_TRUE(waitForPayload(watch, "qel/hall/availability", "online")) << tool->output();
    // Announced before the projector is online, and kept for newcomers.
    MqttSubscriber discovery(broker_, {"ha/#", "qel/+/availability", "qel/hall/state"});
    ASSERT_TRUE(discovery.ready());
    const std::vector<std::string> topics = {
        "ha/switch/qel_hall/power/config",     "ha/switch/qel_hall/shutter/config",
        "ha/number/qel_hall/zoom/config",      "ha/number/qel_hall/focus/config",
        "ha/button/qel_hall/memload1/config",  "ha/button/qel_hall/memload2/config",
        "ha/button/qel_hall/lensreset/config", "ha/binary_sensor/qel_hall/serial/config",
    };
    for (const auto& topic : topics) {
        SCOPED_TRACE(topic);
        const auto messages = discovery.messages(topic);
        ASSERT_EQ(messages.size(), 1u) << discovery.output();
        EXPECT_EQ(messages.front().substr(0, 2), "1 ");  // retained
        const auto config = Json::parse(messages.front().substr(2));
        EXPECT_EQ(config["device"]["model"], "LENS");
        EXPECT_EQ(config["device"]["sw_version"], ToolVersion::version);
        EXPECT_EQ(config["availability"][0]["topic"], "qel/hall/availability");
        EXPECT_TRUE(config["unique_id"].is_string());
    }
    // Not calibrated: the lens numbers are unavailable, by the state.
    const auto zoom = Json::parse(newest(discovery, "ha/number/qel_hall/zoom/config"));
    EXPECT_GT(zoom["max"], zoom["min"]);
    EXPECT_EQ(zoom["availability"][1]["topic"], "qel/hall/state");
    EXPECT_EQ(Json::parse(newest(discovery, "qel/hall/state"))["zoom"]["usable"], nullptr);

    // A button's payload is a command the daemon carries out.
    const auto press = Json::parse(newest(discovery, "ha/button/qel_hall/lensreset/config"));
    MqttSubscriber results(broker_, {"qel/hall/result"});
    ASSERT_TRUE(results.ready());
    ASSERT_EQ(broker_.publish(press["command_topic"], press["payload_press"]), 0);
    EXPECT_TRUE(waitForPayload(results, "qel/hall/result", R"("command":"LENSRESET")", 30s));

    // Without a prefix, nothing is announced.
    const auto quiet = bridge("discoveryprefix =\nbasetopic = qel/other\nclientid = other\n");
    ASSERT_TRUE(waitForPayload(discovery, "qel/other/availability", "online")) << quiet->output();
    for (const auto& message : discovery.messages("ha/switch/qel_other/power/config")) {
        ADD_FAILURE() << message;
    }
}

TEST_F(QelMqtt, LogsInWithThePasswordFromItsFile) {
    TempDir secured;
    const std::string users = secured.file("users");
    ASSERT_EQ(
        test::ChildProcess::run({"/usr/bin/mosquitto_passwd", "-b", "-c", users, "qel", "s3cret"})
            .status,
        0);
    MqttBroker broker(secured, "allow_anonymous false\npassword_file " + users + "\n");
    ASSERT_TRUE(broker.started()) << broker.log();
    const std::string password = dir_.write("password", "s3cret\n");
    ::chmod(password.c_str(), 0600);
    const std::string wrong = dir_.write("wrong", "guess\n");
    ::chmod(wrong.c_str(), 0600);

    const auto in = bridge("username = qel\npasswordfile = " + password + "\n", broker.port());
    EXPECT_TRUE(in->process().waitForOutput("connected to the broker", 10s)) << in->output();
    const auto out =
        bridge("username = qel\nclientid = other\npasswordfile = " + wrong + "\n", broker.port());
    EXPECT_TRUE(out->process().waitForOutput("not authorised", 10s)) << out->output();
    EXPECT_EQ(out->output().find("connected to the broker"), std::string::npos);

    // A password file others may read is refused before anything is sent.
    ::chmod(password.c_str(), 0644);
    const auto open = bridge("username = qel\npasswordfile = " + password + "\n", broker.port());
    EXPECT_EQ(open->wait(), 1);
    EXPECT_NE(open->errors().find("may be read or written by others"), std::string::npos)
        << open->errors();
}

TEST_F(QelMqtt, SpeaksTlsToABrokerItsAuthorityVouchesFor) {
    TempDir pki;
    const auto openssl = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/openssl");
        return test::ChildProcess::run(arguments).status;
    };
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto authority = [&](const std::string& name) {
        std::vector<std::string> arguments = {"req",     "-x509",
                                              "-days",   "2",
                                              "-subj",   "/CN=" + name,
                                              "-keyout", pki.file(name + ".key"),
                                              "-out",    pki.file(name + ".pem")};
        arguments.insert(arguments.end(), key.begin(), key.end());
        return openssl(arguments);
    };
    ASSERT_EQ(authority("ca"), 0);
    ASSERT_EQ(authority("stranger"), 0);
    std::vector<std::string> request = {"req",
                                        "-subj",
                                        "/CN=127.0.0.1",
                                        "-keyout",
                                        pki.file("server.key"),
                                        "-out",
                                        pki.file("server.csr")};
    request.insert(request.end(), key.begin(), key.end());
    ASSERT_EQ(openssl(request), 0);
    ASSERT_EQ(openssl({"x509", "-req", "-days", "2", "-in", pki.file("server.csr"), "-CA",
                       pki.file("ca.pem"), "-CAkey", pki.file("ca.key"), "-CAcreateserial", "-out",
                       pki.file("server.pem"), "-extfile",
                       pki.write("san", "subjectAltName=IP:127.0.0.1\n")}),
              0);
    MqttBroker broker(pki, "allow_anonymous true\ncafile " + pki.file("ca.pem") + "\ncertfile " +
                               pki.file("server.pem") + "\nkeyfile " + pki.file("server.key") +
                               "\n");
    ASSERT_TRUE(broker.started()) << broker.log();

    const auto trusting = bridge("cafile = " + pki.file("ca.pem") + "\n", broker.port());
    EXPECT_TRUE(trusting->process().waitForOutput("connected to the broker", 10s))
        << trusting->output() << trusting->errors();
    const auto doubting =
        bridge("cafile = " + pki.file("stranger.pem") + "\nclientid = other\n", broker.port());
    EXPECT_TRUE(doubting->process().waitForOutput("cannot reach the broker", 10s))
        << doubting->output();
    EXPECT_NE(doubting->output().find("TLS"), std::string::npos) << doubting->output();
    EXPECT_EQ(doubting->output().find("connected to the broker"), std::string::npos);
}

// How often the text is in the output.
std::size_t count(const std::string& output, const std::string& text) {
    std::size_t found = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++found;
    }
    return found;
}

TEST_F(QelMqtt, ComesBackToABrokerThatWasAwayAndReplaysNothing) {
    // The bridge's broker port stays; the brokers behind it change.
    TcpRelay relay;
    const auto tool = bridge("", relay.port());
    ASSERT_TRUE(tool->process().waitForOutput("cannot reach the broker", 10s)) << tool->errors();
    // Tried again, after 1 s and then 2 s, and said once.
    for (int wait = 0; wait < 600 && relay.connections() < 3; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(relay.connections(), 3u);
    EXPECT_EQ(count(tool->output(), "cannot reach the broker"), 1u) << tool->output();

    relay.target(broker_.port());
    MqttSubscriber first(broker_, {"qel/hall/availability", "qel/hall/result"});
    ASSERT_TRUE(waitForPayload(first, "qel/hall/availability", "online", 10s)) << tool->output();
    ASSERT_EQ(broker_.publish("qel/hall/command", "@k1 SHON"), 0);
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHON\r");
    ASSERT_TRUE(waitForPayload(first, "qel/hall/result", R"("id":"k1")"));

    // Killed; another broker, knowing nothing, takes its place.
    broker_.kill();
    ASSERT_TRUE(tool->process().waitForOutput("lost the broker", 10s)) << tool->output();
    TempDir otherDir;
    MqttBroker other(otherDir);
    ASSERT_TRUE(other.started()) << other.log();
    relay.target(other.port());
    // Back after the first retry (1 s): the retained topics again, on the
    // new broker, and nothing carried out again.
    MqttSubscriber second(other, {"qel/hall/availability", "qel/hall/state", "qel/hall/result"});
    ASSERT_TRUE(waitForPayload(second, "qel/hall/availability", "online", 10s)) << tool->output();
    EXPECT_TRUE(waitForPayload(second, "qel/hall/state", R"("shutter":{"value":"closed")", 5s));
    EXPECT_EQ(port_.readQuiet(500ms), "");
    EXPECT_TRUE(second.messages("qel/hall/result").empty()) << second.output();
    EXPECT_EQ(count(tool->output(), "connected to the broker"), 2u) << tool->output();

    ASSERT_EQ(other.publish("qel/hall/command", "@k1 SHON"), 0);
    ASSERT_TRUE(waitForPayload(second, "qel/hall/result", R"("id":"k1")"));
    EXPECT_EQ(port_.readQuiet(300ms), "");
}

}  // namespace
}  // namespace qel
