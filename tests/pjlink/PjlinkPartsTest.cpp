// qel-pjlink's parts: the digest, the line cutting and parsing, the command
// table and the answers taken from the daemon's state, the configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JsonValue.h"
#include "Md5.h"
#include "PjlinkCommands.h"
#include "PjlinkConfig.h"
#include "PjlinkLineReader.h"
#include "PjlinkRequest.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::TempDir;

TEST(Md5, GivesTheReferenceDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55, 56 and 64 bytes: the length word on the edge of a block.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        // A byte above 127 is taken as unsigned.
        {"\xff\x80", "8a72eb04e26e12be58f5dee1e5280efd"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(Md5::hex(input), digest) << input.size() << " bytes";
    }
}

std::vector<PjlinkLineReader::Line> cut(const std::vector<std::string>& chunks,
                                        std::size_t limit = 135) {
    PjlinkLineReader reader(limit);
    std::vector<PjlinkLineReader::Line> lines;
    for (const auto& chunk : chunks) {
        reader.append(chunk.data(), chunk.size());
        while (reader.hasLine()) {
            lines.push_back(reader.take());
        }
    }
    return lines;
}

TEST(PjlinkLineReader, CutsAtCarriageReturnsAndLineFeedsAcrossSegments) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"%1POWR ?\r"}, {"%1POWR ?"}},
        {{"%1PO", "WR", " 1", "\r"}, {"%1POWR 1"}},
        {{"%1POWR ?\r\n%1NAME ?\r\n"}, {"%1POWR ?", "%1NAME ?"}},
        {{"%1POWR ?\n"}, {"%1POWR ?"}},
        {{"\r\r\n\n%1CLSS ?\r"}, {"%1CLSS ?"}},
        {{"%1POWR ?"}, {}},  // not ended yet
    };
    for (const auto& c : cases) {
        const auto lines = cut(c.chunks);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.chunks.front();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]);
            EXPECT_FALSE(lines[i].overlong);
        }
    }
}

TEST(PjlinkLineReader, KeepsAnOverlongLinesStartAndDropsTheRest) {
    const std::string exact = "%1NAME " + std::string(128, 'a');  // 135 bytes and the CR
    const std::string over = exact + "b";
    const auto lines =
        cut({exact + "\r", over.substr(0, 70), over.substr(70) + "\r", "%1CLSS ?\r"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, exact);
    EXPECT_FALSE(lines[0].overlong);
    EXPECT_EQ(lines[1].text, exact);  // the limit's worth, marked
    EXPECT_TRUE(lines[1].overlong);
    EXPECT_EQ(lines[2].text, "%1CLSS ?");
    EXPECT_FALSE(lines[2].overlong);
}

TEST(PjlinkRequest, TakesApartWhatCanBeAnswered) {
    struct Case {
        std::string line;
        bool request;
        char cls;
        std::string body;
        bool separated;
        std::string parameter;
    };
    const std::vector<Case> cases = {
        {"%1POWR 1", true, '1', "POWR", true, "1"},
        {"%1POWR ?", true, '1', "POWR", true, "?"},
        {"%2FREZ 0", true, '2', "FREZ", true, "0"},
        {"%1POWR", true, '1', "POWR", false, ""},
        {"%1POWR1", true, '1', "POWR", false, ""},
        {"%1NAME  x", true, '1', "NAME", true, " x"},
        {"%1powr 1", true, '1', "powr", true, "1"},
        {"%9ABCD ?", true, '9', "ABCD", true, "?"},
        {"%1POW", false, 0, "", false, ""},
        {"POWR 1", false, 0, "", false, ""},
        {"%XPOWR 1", false, 0, "", false, ""},
        {"%1PO R 1", false, 0, "", false, ""},
        {"%1PO=R 1", false, 0, "", false, ""},
        {std::string("%1PO\x01R 1"), false, 0, "", false, ""},
        {"", false, 0, "", false, ""},
    };
    for (const auto& c : cases) {
        const auto request = PjlinkRequest::parse(c.line);
        ASSERT_EQ(request.has_value(), c.request) << c.line;
        if (!request) {
            continue;
        }
        EXPECT_EQ(request->cls, c.cls) << c.line;
        EXPECT_EQ(request->body, c.body) << c.line;
        EXPECT_EQ(request->separated, c.separated) << c.line;
        EXPECT_EQ(request->parameter, c.parameter) << c.line;
    }
    EXPECT_EQ(PjlinkRequest::parse("%2INPT 31")->answer("OK"), "%2INPT=OK\r");
}

PjlinkConfig tableConfig(bool classTwo) {
    PjlinkConfig config;
    config.name = "Hall A";
    config.manufacturer = "qel";
    config.inputs = {{"11", 1}, {"31", 3}, {"32", 3}, {"3A", 7}, {"61", 9}};
    config.search = classTwo;
    return config;
}

const std::set<std::string> fullModel = {"ON",    "OFF",    "PICMUTE", "PICUNMUTE", "SHON",
                                         "SHOFF", "MUTE",   "UNMUTE",  "AVMUTE",    "AVUNMUTE",
                                         "INPUT", "FREEZE", "UNFREEZE"};

struct StepCase {
    std::string line;
    PjlinkCommands::Step::Kind kind;
    std::string text;
};

void expectSteps(const PjlinkCommands& commands, const std::vector<StepCase>& cases) {
    for (const auto& c : cases) {
        const auto request = PjlinkRequest::parse(c.line);
        ASSERT_TRUE(request) << c.line;
        const auto step = commands.step(*request);
        EXPECT_EQ(step.kind, c.kind) << c.line;
        EXPECT_EQ(step.text, c.text) << c.line;
    }
}

TEST(PjlinkCommands, MapsEachBodyToTheModelsCommandOrAnError) {
    using Kind = PjlinkCommands::Step::Kind;
    const PjlinkCommands classTwo(tableConfig(true), fullModel, "Studio 4K");
    expectSteps(classTwo, {
                              {"%1POWR 1", Kind::Send, "ON"},
                              {"%1POWR 0", Kind::Send, "OFF"},
                              {"%1POWR 2", Kind::Answer, "ERR2"},
                              {"%1POWR", Kind::Answer, "ERR2"},
                              {"%1AVMT 11", Kind::Send, "PICMUTE"},
                              {"%1AVMT 10", Kind::Send, "PICUNMUTE"},
                              {"%1AVMT 21", Kind::Send, "MUTE"},
                              {"%1AVMT 20", Kind::Send, "UNMUTE"},
                              {"%1AVMT 31", Kind::Send, "AVMUTE"},
                              {"%1AVMT 30", Kind::Send, "AVUNMUTE"},
                              {"%1AVMT 41", Kind::Answer, "ERR2"},
                              {"%1INPT 31", Kind::Send, "INPUT 3"},
                              {"%1INPT 11", Kind::Send, "INPUT 1"},
                              {"%1INPT 21", Kind::Answer, "ERR2"},  // not in the table
                              {"%1INPT 3A", Kind::Answer, "ERR2"},  // class 2 only
                              {"%2INPT 3A", Kind::Send, "INPUT 7"},
                              {"%2INPT 61", Kind::Send, "INPUT 9"},
                              {"%1INPT 61", Kind::Answer, "ERR2"},
                              {"%1INPT 7", Kind::Answer, "ERR2"},
                              {"%2FREZ 1", Kind::Send, "FREEZE"},
                              {"%2FREZ 0", Kind::Send, "UNFREEZE"},
                              {"%2FREZ 2", Kind::Answer, "ERR2"},
                              {"%1FREZ 1", Kind::Answer, "ERR1"},  // a class 2 body
                              {"%2POWR 1", Kind::Send, "ON"},
                              {"%1POWR ?", Kind::Query, ""},
                              {"%1AVMT ?", Kind::Query, ""},
                              {"%1INPT ?", Kind::Query, ""},
                              {"%1ERST ?", Kind::Query, ""},
                              {"%1INFO ?", Kind::Query, ""},
                              {"%2FREZ ?", Kind::Query, ""},
                              {"%1INST ?", Kind::Answer, "11 31 32"},
                              {"%2INST ?", Kind::Answer, "11 31 32 3A 61"},
                              {"%1LAMP ?", Kind::Answer, "ERR1"},
                              {"%1NAME ?", Kind::Answer, "Hall A"},
                              {"%1INF1 ?", Kind::Answer, "qel"},
                              {"%1INF2 ?", Kind::Answer, "Studio 4K"},
                              {"%1CLSS ?", Kind::Answer, "2"},
                              {"%1NAME x", Kind::Answer, "ERR2"},
                              {"%1SNUM ?", Kind::Answer, "ERR1"},
                              {"%2SVOL 1", Kind::Answer, "ERR1"},
                              {"%1powr 1", Kind::Answer, "ERR1"},
                              {"%3POWR 1", Kind::Answer, "ERR1"},
                          });

    // Class 1 alone: class 2's lines are unknown, its codes too.
    const PjlinkCommands classOne(tableConfig(false), fullModel, "Studio 4K");
    expectSteps(classOne, {
                              {"%1CLSS ?", Kind::Answer, "1"},
                              {"%2POWR 1", Kind::Answer, "ERR1"},
                              {"%2FREZ 1", Kind::Answer, "ERR1"},
                              {"%1POWR 1", Kind::Send, "ON"},
                          });
}

TEST(PjlinkCommands, OffersOnlyWhatTheModelDefines) {
    using Kind = PjlinkCommands::Step::Kind;
    // Power on and the shutter only: the shutter stands in for the picture mute.
    const PjlinkCommands shutter(tableConfig(true), {"ON", "SHON", "SHOFF"}, "Shutter only");
    expectSteps(shutter, {
                             {"%1POWR 1", Kind::Send, "ON"},
                             {"%1POWR 0", Kind::Answer, "ERR1"},
                             {"%1AVMT 11", Kind::Send, "SHON"},
                             {"%1AVMT 10", Kind::Send, "SHOFF"},
                             {"%1AVMT 21", Kind::Answer, "ERR1"},
                             {"%1AVMT 31", Kind::Answer, "ERR1"},
                             {"%1INPT 31", Kind::Answer, "ERR1"},
                             {"%2FREZ 1", Kind::Answer, "ERR1"},
                             {"%1INPT 99", Kind::Answer, "ERR2"},
                         });
    ASSERT_EQ(shutter.table().size(), 3u);

    // The configuration's choice wins over the picture mute the model has.
    PjlinkConfig config = tableConfig(false);
    config.videoMute = PjlinkConfig::VideoMute::Shutter;
    expectSteps(PjlinkCommands(config, fullModel, "Studio 4K"),
                {{"%1AVMT 11", Kind::Send, "SHON"}, {"%1AVMT 10", Kind::Send, "SHOFF"}});

    // Dumb mode: nothing to send; the names still answer.
    config.product = "";
    expectSteps(PjlinkCommands(config, {}, ""), {
                                                    {"%1POWR 1", Kind::Answer, "ERR1"},
                                                    {"%1INPT 31", Kind::Answer, "ERR1"},
                                                    {"%1INF2 ?", Kind::Answer, "qel"},
                                                });
}

std::string answerFor(const PjlinkCommands& commands, const std::string& line,
                      const std::string& json) {
    const auto state = JsonValue::parse(json);
    EXPECT_TRUE(state || json.empty()) << json;
    return commands.fromState(*PjlinkRequest::parse(line), state ? &*state : nullptr);
}

std::string stateWith(const std::string& link, const std::string& lastsent) {
    return R"({"version":"1.11.0","model":"Studio 4K","link":")" + link +
           R"(","lastsent":{"note":"as last sent through qel, not read from the projector",)" +
           lastsent + "}}\n";
}

TEST(PjlinkCommands, AnswersQueriesFromTheDaemonsState) {
    const std::string none =
        R"("power":null,"shutter":null,"picturemute":null,"avmute":null,"soundmute":null,"input":null,"freeze":null)";
    const auto sent = [](const std::string& name, const std::string& value, const std::string& at) {
        return "\"" + name + "\":{\"value\":" + value + ",\"at\":\"2027-01-04T02:40:" + at + "Z\"}";
    };
    const PjlinkCommands commands(tableConfig(true), fullModel, "Studio 4K");
    struct Case {
        std::string line;
        std::string state;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"%1POWR ?", stateWith("online", none), "ERR3"},
        {"%1POWR ?", stateWith("online", sent("power", "\"on\"", "00")), "1"},
        {"%1POWR ?", stateWith("offline", sent("power", "\"off\"", "00")), "0"},
        {"%1POWR ?", "", "ERR3"},  // no answer from the daemon
        {"%1ERST ?", stateWith("online", none), "000000"},
        {"%1ERST ?", stateWith("offline", none), "000002"},
        {"%1ERST ?", stateWith("stalled", none), "000002"},
        {"%1ERST ?", stateWith("none", none), "000000"},
        {"%1INFO ?", stateWith("offline", none), "qel 1.11.0 offline"},
        {"%1AVMT ?", stateWith("online", none), "30"},
        {"%1AVMT ?", stateWith("online", sent("picturemute", "\"on\"", "00")), "11"},
        {"%1AVMT ?", stateWith("online", sent("soundmute", "\"on\"", "00")), "21"},
        {"%1AVMT ?", stateWith("online", sent("avmute", "\"on\"", "00")), "31"},
        // The later of the AV mute and a mute of its own counts.
        {"%1AVMT ?",
         stateWith("online",
                   sent("avmute", "\"on\"", "00") + "," + sent("picturemute", "\"off\"", "05")),
         "21"},
        {"%1AVMT ?",
         stateWith("online",
                   sent("picturemute", "\"on\"", "00") + "," + sent("avmute", "\"off\"", "05")),
         "30"},
        // The shutter is not the video mute while the model has the picture mute.
        {"%1AVMT ?", stateWith("online", sent("shutter", "\"closed\"", "00")), "30"},
        {"%1INPT ?", stateWith("online", sent("input", "3", "00")), "31"},
        {"%1INPT ?", stateWith("online", sent("input", "7", "00")), "ERR3"},  // class 2's code
        {"%2INPT ?", stateWith("online", sent("input", "7", "00")), "3A"},
        {"%1INPT ?", stateWith("online", sent("input", "5", "00")), "ERR3"},
        {"%1INPT ?", stateWith("online", none), "ERR3"},
        {"%2FREZ ?", stateWith("online", sent("freeze", "\"on\"", "00")), "1"},
        {"%2FREZ ?", stateWith("online", none), "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answerFor(commands, c.line, c.state), c.answer) << c.line << " " << c.state;
    }

    PjlinkConfig assumed = tableConfig(false);
    assumed.assumePower = true;
    EXPECT_EQ(
        answerFor(PjlinkCommands(assumed, fullModel, ""), "%1POWR ?", stateWith("online", none)),
        "1");
    assumed.videoMute = PjlinkConfig::VideoMute::Shutter;
    EXPECT_EQ(answerFor(PjlinkCommands(assumed, fullModel, ""), "%1AVMT ?",
                        stateWith("online", sent("shutter", "\"closed\"", "00"))),
              "11");
}

TEST(PjlinkCommands, AnswersTheDaemonsOutcome) {
    using Outcome = PjlinkCommands::Outcome;
    const std::vector<std::tuple<Outcome, std::string, std::string>> cases = {
        {Outcome::Ok, "", "OK"},
        {Outcome::Dropped, "serial device offline", "ERR4"},
        {Outcome::Dropped, "queue full", "ERR3"},
        {Outcome::Dropped, "restart pending", "ERR3"},
        {Outcome::Failed, "write stalled on /dev/ttyUSB0: dropped 5 bytes", "ERR4"},
        {Outcome::Refused, "argument 1 \"x\" is not an integer", "ERR2"},
        {Outcome::NoAnswer, "", "ERR3"},
    };
    for (const auto& [outcome, reason, answer] : cases) {
        EXPECT_EQ(PjlinkCommands::fromOutcome(outcome, reason), answer) << reason;
    }
}

class PjlinkConfigFile : public testing::Test {
protected:
    // qel-pjlink's file with the lines, in front of a daemon's file.
    PjlinkConfig load(const std::string& lines) {
        const std::string daemon = dir_.write("qel.cfg",
                                              "controlchannel = 127.0.0.1:7790\n"
                                              "projector = P1\ncmd.CMD_FREEZE = FRZ\\r\n");
        return PjlinkConfig::load(
            dir_.write("qel-pjlink.cfg", "pjlink.qelconfig = " + daemon + "\n" + lines), true);
    }

    std::string password(const std::string& text, mode_t mode) {
        const std::string path = dir_.write("password" + std::to_string(++files_), text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    TempDir dir_;
    int files_ = 0;
};

TEST_F(PjlinkConfigFile, ReadsEveryKey) {
    const auto config =
        load("pjlink.listen = 0.0.0.0:14352\npjlink.passwordfile = " + password("secret\n", 0600) +
             "\npjlink.name = Hall A\npjlink.product = Big One\n"
             "pjlink.videomute = shutter\npjlink.assumepower = off\n"
             "pjlink.input.31 = 3\npjlink.input.3A = 12\npjlink.search = 1\n"
             "pjlink.idletimeout = 2\n");
    EXPECT_EQ(config.listenAddress, "0.0.0.0");
    EXPECT_EQ(config.listenPort, 14352);
    EXPECT_EQ(config.password, "secret");
    EXPECT_EQ(config.name, "Hall A");
    EXPECT_EQ(config.manufacturer, "qel");
    EXPECT_EQ(config.product, "Big One");
    EXPECT_EQ(config.videoMute, PjlinkConfig::VideoMute::Shutter);
    EXPECT_EQ(config.assumePower, std::optional<bool>(false));
    EXPECT_EQ(config.inputs, (std::map<std::string, int>{{"31", 3}, {"3A", 12}}));
    EXPECT_TRUE(config.search);
    EXPECT_EQ(config.idleTimeout, 2);
    EXPECT_EQ(config.controlPort, 7790);
    EXPECT_EQ(config.projector, "P1");
    EXPECT_EQ(config.commandOverrides.at("CMD_FREEZE"), "FRZ\\r");

    const auto defaults = load("");
    EXPECT_EQ(defaults.listenAddress, "127.0.0.1");
    EXPECT_EQ(defaults.listenPort, 4352);
    EXPECT_FALSE(defaults.passwordSet());
    EXPECT_FALSE(defaults.search);
    EXPECT_EQ(defaults.idleTimeout, 30);
    EXPECT_FALSE(defaults.assumePower);
    EXPECT_FALSE(defaults.name.empty());
}

TEST_F(PjlinkConfigFile, RefusesWhatWouldOpenOrBreakIt) {
    const std::string secret = password("secret\n", 0640);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pjlink.listen = 0.0.0.0:4352\n", "needs a password"},
        {"pjlink.listen = 192.168.1.5:4352\n", "needs a password"},
        {"pjlink.listen = 127.0.0.1\n", "no address:port"},
        {"pjlink.listen = board:4352\n", "numeric IPv4"},
        {"pjlink.listen = 127.0.0.1:65536\n", "no valid port"},
        {"pjlink.password = secret\n", "pjlink.passwordfile"},
        {"pjlink.passwordfile = " + password("open\n", 0644) + "\n", "others may read"},
        {"pjlink.passwordfile = " + dir_.file("missing") + "\n", "No such file"},
        {"pjlink.passwordfile = " + password(std::string(33, 'x'), 0600) + "\n", "longer than 32"},
        {"pjlink.passwordfile = " + dir_.path() + "\n", "not a regular file"},
        {"pjlink.allownopassword = yes\n", "0 or 1"},
        {"pjlink.input.71 = 3\n", "no PJLink input"},
        {"pjlink.input.3 = 3\n", "no PJLink input"},
        {"pjlink.input.31 = HDMI\n", "input number"},
        {"pjlink.input.31 = -1\n", "input number"},
        {"pjlink.videomute = both\n", "picmute or shutter"},
        {"pjlink.assumepower = maybe\n", "on, off"},
        {"pjlink.idletimeout = 0\n", "1..3600"},
        {"pjlink.name = " + std::string(65, 'n') + "\n", "longer than 64"},
        {"pjlink.manufacturer = " + std::string(33, 'm') + "\n", "longer than 32"},
    };
    for (const auto& [lines, message] : cases) {
        try {
            load(lines);
            ADD_FAILURE() << "accepted: " << lines;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
                << lines << " -> " << error.what();
        }
    }
    // A password, or the explicit choice, opens the network.
    EXPECT_NO_THROW(load("pjlink.listen = 0.0.0.0:4352\npjlink.passwordfile = " + secret + "\n"));
    EXPECT_NO_THROW(load("pjlink.listen = 0.0.0.0:4352\npjlink.allownopassword = 1\n"));
    EXPECT_NO_THROW(load("pjlink.listen = 127.0.0.2:4352\n"));
}

}  // namespace
}  // namespace qel
