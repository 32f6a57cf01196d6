// The qelctl binary run as a real process against a UDP server that stands
// in for the daemon, and against the daemon itself.

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "JsonValue.h"
#include "PseudoTerminal.h"
#include "RefusingPort.h"
#include "TaggedLine.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"
#include "UdpClient.h"
#include "UdpServer.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::Daemon;
using test::TempDir;
using test::TestModels;
using test::ToolProcess;
using test::UdpServer;
using Tagged = test::TaggedLine;
using Clock = std::chrono::steady_clock;

std::vector<std::string> at(int port, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "127.0.0.1:" + std::to_string(port)});
    return arguments;
}

ToolProcess::Result qelctl(const std::vector<std::string>& arguments) {
    return ToolProcess::run(QELCTL_BINARY, arguments);
}

// The next datagram the stand-in gets; an empty line when none comes.
Tagged next(UdpServer& server, std::chrono::milliseconds timeout = 5s) {
    return Tagged::split(server.receive(timeout).value_or(""));
}

void answer(UdpServer& server, const Tagged& to, const std::string& text) {
    server.reply("@" + to.tag + " " + text);
}

TEST(Qelctl, SendsTheWordsAsOneTaggedLineAsTyped) {
    UdpServer server;
    const std::string localhost = "localhost:" + std::to_string(server.port());
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {at(server.port(), {"FOCUS", "100"}), "FOCUS 100"},
        // Words after the command are never options.
        {at(server.port(), {"KEYSTONEVERT", "-1.5"}), "KEYSTONEVERT -1.5"},
        {at(server.port(), {"RAW 0D0A"}), "RAW 0D0A"},
        // Only the tool's own words are mapped.
        {at(server.port(), {"Status"}), "Status"},
        {at(server.port(), {"--", "-w"}), "-w"},
        {{"--connect=" + localhost, "SHON"}, "SHON"},
    };
    for (const auto& c : cases) {
        ToolProcess tool(QELCTL_BINARY, c.arguments);
        const Tagged got = next(server);
        EXPECT_EQ(got.line, c.line);
        EXPECT_FALSE(got.tag.empty()) << c.line;
        answer(server, got, "ok");
        EXPECT_EQ(tool.wait(), 0) << c.line << ": " << tool.errors();
        EXPECT_EQ(tool.output(), "");
        EXPECT_EQ(tool.errors(), "");
        EXPECT_EQ(server.receive(50ms), std::nullopt) << c.line;
    }
    // --no-wait: untagged, as clients without tags send, and nothing waited for.
    for (const std::string option : {"-n", "--no-wait"}) {
        const auto run = qelctl(at(server.port(), {option, "SHON"}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(server.receive(), "SHON");
    }
}

TEST(Qelctl, EachOutcomeHasItsExitStatusAndTheReasonOnStandardError) {
    UdpServer server;
    struct Case {
        std::string answer;  // after "@<tag> "
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"ok\n", 0, "", ""},
        {"dropped: serial device offline\n", 3, "", "qelctl: dropped: serial device offline\n"},
        {"refused: loading memory slot 7 refused: slot empty\n", 4, "",
         "qelctl: refused: loading memory slot 7 refused: slot empty\n"},
        {"failed: write stalled\n", 5, "", "qelctl: failed: write stalled\n"},
        // A command with an answer of its own shows it.
        {"{\"busy\":false}\n", 0, "{\"busy\":false}\n", ""},
    };
    for (const auto& c : cases) {
        ToolProcess tool(QELCTL_BINARY, at(server.port(), {"MEMLOAD", "7"}));
        const Tagged got = next(server);
        EXPECT_EQ(got.line, "MEMLOAD 7");
        // A pushed line and another tag's answer are not its outcome.
        server.reply("IDLE;;HELO \n");
        answer(server, {got.tag + "x", ""}, "ok");
        answer(server, got, c.answer);
        EXPECT_EQ(tool.wait(), c.status) << c.answer;
        EXPECT_EQ(tool.output(), c.out);
        EXPECT_EQ(tool.errors(), c.err);
    }
}

TEST(Qelctl, NoAnswerWithinTheTimeOutIsStatusOneAndACommandGoesOnce) {
    UdpServer silent;  // bound, so nothing is refused, and never answering
    const test::RefusingPort refusing;
    const int nobody = refusing.port();
    struct Case {
        std::vector<std::string> arguments;
        std::chrono::milliseconds atLeast;
        std::string error;
    };
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.port());
    const Case cases[] = {
        {at(silent.port(), {"-t", "0.7", "SHON"}), 700ms,
         "no answer from " + silentAt + " within 0.7 s"},
        {at(silent.port(), {"-t", "300ms", "status"}), 300ms,
         "no answer from " + silentAt + " within 0.3 s"},
        {at(silent.port(), {"--timeout=1", "state"}), 1000ms,
         "no answer from " + silentAt + " within 1 s"},
        {at(silent.port(), {"--wait-idle", "--timeout=0.3s"}), 300ms,
         "no answer from " + silentAt + " within 0.3 s"},
        {at(nobody, {"-t", "0.3", "status"}), 300ms,
         "no answer from 127.0.0.1:" + std::to_string(nobody) +
             " within 0.3 s (Connection refused)"},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const auto run = qelctl(c.arguments);
        EXPECT_GE(Clock::now() - start, c.atLeast) << c.error;
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qelctl: " + c.error + "\n");
        while (silent.receive(10ms)) {
        }
    }
    // Unanswered, a command is not sent again: it must not be carried out twice.
    ToolProcess tool(QELCTL_BINARY, at(silent.port(), {"-t", "1.5", "SHON"}));
    EXPECT_EQ(next(silent).line, "SHON");
    EXPECT_EQ(silent.receive(2s), std::nullopt);
    EXPECT_EQ(tool.wait(), 1);
}

TEST(Qelctl, MovesResetsAndMemoryLoadsWaitLongerThanOtherCommands) {
    UdpServer silent;
    const auto start = Clock::now();
    ToolProcess shutter(QELCTL_BINARY, at(silent.port(), {"SHON"}));
    std::vector<std::unique_ptr<ToolProcess>> long_;
    for (const std::vector<std::string>& command : {std::vector<std::string>{"ZOOM", "100"},
                                                    {"FOCUSX", "5"},
                                                    {"LENSRESET"},
                                                    {"ZOOMRESET"},
                                                    {"MEMLOAD", "1"},
                                                    {"ZOCALSTART"},
                                                    {"FOCALEND"}}) {
        long_.push_back(std::make_unique<ToolProcess>(QELCTL_BINARY, at(silent.port(), command)));
    }
    EXPECT_EQ(shutter.wait(), 1);
    EXPECT_GE(Clock::now() - start, 5s);
    EXPECT_LT(Clock::now() - start, 10s);
    std::this_thread::sleep_for(200ms);
    for (auto& tool : long_) {
        EXPECT_FALSE(tool->process().exited()) << tool->output();
    }
}

TEST(Qelctl, StatusPrintsTheReplyAndAsksAgainWhileNoneComes) {
    const std::vector<std::string> spellings[] = {{"status"}, {"STATUS"}, {"-t", "5", "status"}};
    for (const auto& spelling : spellings) {
        UdpServer server;
        ToolProcess tool(QELCTL_BINARY, at(server.port(), spelling));
        const Tagged first = next(server);
        ASSERT_EQ(first.line, "STATUS");
        const auto sent = Clock::now();
        // Unanswered: it comes again, with a tag of its own.
        const Tagged second = next(server);
        ASSERT_EQ(second.line, "STATUS");
        EXPECT_NE(second.tag, first.tag);
        // The 500 ms run from qelctl's send; this thread may see it late.
        EXPECT_GE(Clock::now() - sent, 400ms);
        answer(server, first, "IDLE;;HELO \n");
        EXPECT_EQ(tool.wait(), 0) << spelling.back();
        EXPECT_EQ(tool.output(), "IDLE;;HELO \n");
        EXPECT_EQ(tool.errors(), "");
    }
}

// The stand-in's side of a wait for the lens: the WATCH answered, then the
// status lines pushed; UNWATCH at the end.
void pushUntilIdle(UdpServer& server, const std::vector<std::string>& lines) {
    const Tagged watch = next(server);
    EXPECT_EQ(watch.line, "WATCH 10");
    answer(server, watch, "ok");
    for (const auto& line : lines) {
        server.reply(line);
    }
}

TEST(Qelctl, WaitIdleWaitsForTheOutcomeThenFollowsTheStatusUntilNoAxisMoves) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"-w", "MEMLOAD", "3"}));
    const Tagged command = next(server);
    ASSERT_EQ(command.line, "MEMLOAD 3");
    answer(server, command, "ok");
    // A pending target shows while the daemon already says IDLE: still moving.
    pushUntilIdle(server, {
                              "BUSY; zoom: resetting>0 focus: 0/3000;HELO \n",
                              "IDLE; zoom: 0/5000>1200 focus: 0/3000;HELO \n",
                              "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n",
                          });
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.output(), "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n");
    EXPECT_EQ(tool.errors(), "");
    EXPECT_EQ(server.receive(), "UNWATCH");

    // A command that was not carried out is not waited for.
    ToolProcess refused(QELCTL_BINARY, at(server.port(), {"-w", "MEMLOAD", "4"}));
    answer(server, next(server), "refused: slot empty");
    EXPECT_EQ(refused.wait(), 4);
    EXPECT_EQ(refused.errors(), "qelctl: refused: slot empty\n");
    EXPECT_EQ(server.receive(200ms), std::nullopt);
}

TEST(Qelctl, NotIdleWithinTheTimeOutIsStatusOneWithTheLastStatus) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"--wait-idle", "-t", "0.4"}));
    pushUntilIdle(server, {"BUSY; zoom: 10/5000>20;HELO \n"});
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_EQ(tool.output(), "");
    EXPECT_EQ(tool.errors(),
              "qelctl: not idle within 0.4 s; last status: BUSY; zoom: 10/5000>20;HELO \n");
}

TEST(Qelctl, UsageErrorsAreStatusTwoAndSendNothing) {
    UdpServer server;
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string seconds =
        "needs seconds from 0.001 to 86400 (or milliseconds, as 500ms), not ";
    const Case cases[] = {
        {{}, "no command"},
        {{"-x", "SHON"}, "unknown option -x"},
        {{"--connect"}, "option --connect needs a value"},
        {{"-c", "127.0.0.1", "SHON"}, "-c needs HOST:PORT, not \"127.0.0.1\""},
        {{"-c", ":7781", "SHON"}, "-c needs HOST:PORT, not \":7781\""},
        {{"-c", "127.0.0.1:0", "SHON"}, "-c needs a port from 1 to 65535, not \"0\""},
        {{"-c", "127.0.0.1:65536", "SHON"}, "-c needs a port from 1 to 65535, not \"65536\""},
        {{"-c", "127.0.0.1:x", "SHON"}, "-c needs a port from 1 to 65535, not \"x\""},
        {{"-t", "0", "status"}, "option -t " + seconds + "\"0\""},
        {{"-t", "0.0001", "status"}, "option -t " + seconds + "\"0.0001\""},
        {{"-t", "86401", "status"}, "option -t " + seconds + "\"86401\""},
        {{"-t", "1.5ms", "status"}, "option -t " + seconds + "\"1.5ms\""},
        {{"-t2m", "status"}, "option -t " + seconds + "\"2m\""},
        {{"-t", ".5", "status"}, "option -t " + seconds + "\".5\""},
        {{"--wait-idle=1"}, "option --wait-idle takes no value"},
        {{"status", "now"}, "status takes no arguments"},
        {{"state", "now"}, "state takes no arguments"},
        {{""}, "empty command"},
        {{"SHON\nQUIT"}, "a command is one line; it holds a line feed"},
        {{std::string(2049, 'A')}, "the command is longer than the 2048 bytes the daemon reads"},
        {{"status", "-x"}, "unknown option -x"},
        {{"watch", "now"}, "watch takes no arguments"},
        {{"watch", "-i", "9"}, "option -i needs a number from 10 to 86400000, not \"9\""},
        {{"-w", "watch"}, "watch and --wait-idle do not go together"},
        {{"-i", "100", "status"}, "-i goes with watch"},
        {{"--json", "SHON"}, "--json goes with status, state, watch or --wait-idle"},
        {{"--no-wait", "status"}, "--no-wait goes with a command alone"},
        {{"-n", "-w", "SHON"}, "--no-wait goes with a command alone"},
        {{"-n", "watch"}, "--no-wait goes with a command alone"},
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        // The server's endpoint first: a later -c, if any, is the case's own.
        if (c.arguments.empty() || c.arguments[0] != "-c") {
            arguments = at(server.port(), arguments);
        }
        const auto run = qelctl(arguments);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qelctl: " + c.error + " (see qelctl --help)\n");
    }
    EXPECT_EQ(server.receive(100ms), std::nullopt);
    EXPECT_EQ(qelctl(at(server.port(), {"-n", std::string(2048, 'A')})).status, 0);
    EXPECT_EQ(server.receive(), std::string(2048, 'A'));

    const auto help = qelctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("usage: qelctl [-c HOST:PORT]"), std::string::npos);
    EXPECT_NE(help.out.find("case-sensitive"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
}

TEST(Qelctl, JsonStatusIsTheParsedReply) {
    struct Case {
        std::vector<std::string> arguments;
        std::string reply;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"status", "--json"},
         "BUSY; zoom: 10/5000>20 focus: undefined;HELO \n",
         0,
         R"({"busy":true,"axes":[{"name":"zoom","state":"moving","position":10,"maximum":5000,)"
         R"("target":20},{"name":"focus","state":"undefined","position":null,"maximum":null}],)"
         R"("flags":["HELO"]})"
         "\n",
         ""},
        {{"-j", "STATUS"},
         "IDLE;;DUMB \n",
         0,
         R"({"busy":false,"axes":[],"flags":["DUMB"]})"
         "\n",
         ""},
        {{"status", "--json"}, "hello\n", 1, "", "qelctl: not a status reply: hello\n"},
    };
    for (const auto& c : cases) {
        UdpServer server;
        ToolProcess tool(QELCTL_BINARY, at(server.port(), c.arguments));
        const Tagged got = next(server);
        ASSERT_EQ(got.line, "STATUS") << c.reply;
        answer(server, got, c.reply);
        EXPECT_EQ(tool.wait(), c.status) << c.reply;
        EXPECT_EQ(tool.output(), c.out);
        EXPECT_EQ(tool.errors(), c.err);
    }
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"--json", "-w"}));
    pushUntilIdle(server, {"IDLE;;\n"});
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.output(), "{\"busy\":false,\"axes\":[],\"flags\":[]}\n");
}

TEST(Qelctl, StateReadableOrAsReceived) {
    const std::string state =
        R"({"version":"1.11.0","model":"LENS","busy":false,"flags":["HELO"],"slots":{}})"
        "\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"state"},
         state,
         0,
         "version: 1.11.0\nmodel: LENS\nbusy: no\nflags: HELO\nslots: none\n",
         ""},
        {{"state", "--json"}, state, 0, state, ""},
        {{"-j", "state"}, state, 0, state, ""},
        {{"state"}, "IDLE;;HELO \n", 1, "", "qelctl: not a state reply: IDLE;;HELO \n"},
    };
    for (const auto& c : cases) {
        UdpServer server;
        ToolProcess tool(QELCTL_BINARY, at(server.port(), c.arguments));
        const Tagged got = next(server);
        ASSERT_EQ(got.line, "STATE");
        answer(server, got, c.answer);
        EXPECT_EQ(tool.wait(), c.status);
        EXPECT_EQ(tool.output(), c.out);
        EXPECT_EQ(tool.errors(), c.err);
    }
}

// "2026-12-18 16:05:01.123 " in front of each line.
const std::string timePattern = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Qelctl, WatchPrintsEachPushedChangeOnceWithTheTime) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"watch"}));
    // The first WATCH unanswered: a line says so, and it is sent again.
    const Tagged first = next(server);
    EXPECT_EQ(first.line, "WATCH 10");
    const auto sent = Clock::now();
    const Tagged again = next(server);
    EXPECT_EQ(again.line, "WATCH 10");
    EXPECT_GE(Clock::now() - sent, 1900ms);
    answer(server, again, "ok");
    // Repeats (as each renewal brings) print nothing.
    for (const char* line :
         {"IDLE;;HELO \n", "IDLE;;HELO \n", "BUSY; zoom: resetting>0;HELO \n", "IDLE;;HELO \n"}) {
        server.reply(line);
    }
    ASSERT_TRUE(tool.process().waitForOutput("IDLE;;HELO \n", 5s, 2));
    ::kill(tool.process().pid(), SIGINT);
    tool.wait();

    const std::string expected[] = {
        "no answer from 127.0.0.1:" + std::to_string(server.port()) + " within 2 s",
        "IDLE;;HELO ",
        "BUSY; zoom: resetting>0;HELO ",
        "IDLE;;HELO ",
    };
    const auto lines = linesOf(tool.output());
    ASSERT_EQ(lines.size(), std::size(expected)) << tool.output();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(timePattern + " (.*)")));
        EXPECT_EQ(lines[i].substr(24), expected[i]);
    }
    EXPECT_EQ(tool.errors(), "");
}

TEST(Qelctl, WatchAsJsonLines) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"--json", "watch"}));
    answer(server, next(server), "ok");
    server.reply("IDLE;;LCU \n");
    server.reply("nonsense\"\n");
    ASSERT_TRUE(tool.process().waitForOutput("nonsense"));
    ::kill(tool.process().pid(), SIGINT);
    tool.wait();
    const auto lines = linesOf(tool.output());
    ASSERT_EQ(lines.size(), 2u) << tool.output();
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex("\\{\"time\":\"" + timePattern +
                                              R"(","busy":false,"axes":\[\],"flags":\["LCU"\]\})")))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("\\{\"time\":\"" + timePattern +
                                              R"(","error":"not a status reply: nonsense\\""\})")))
        << lines[1];
}

TEST(QelctlWithDaemon, EachOutcomeItsExitStatus) {
    TempDir dir;
    test::PseudoTerminal port;
    Daemon daemon(dir, TestModels::lensConfig(dir, port.path()));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const auto ctl = [&](const std::vector<std::string>& arguments) {
        return qelctl(at(daemon.port(), arguments));
    };
    struct Case {
        std::vector<std::string> command;
        int status;
        std::string err;
        std::string bytes;  // on the line
    };
    const Case cases[] = {
        {{"SHON"}, 0, "", "SHON\r"},
        {{"BRIGHTNESS", "5"}, 0, "", "BRT=005\r"},
        {{"BRIGHTNESS", "abc"},
         4,
         "qelctl: refused: refused command BRIGHTNESS: argument 1 \"abc\" is not an integer\n",
         ""},
        {{"MEMLOAD", "7"},
         4,
         "qelctl: refused: could not load memory slot 7, no position data\n",
         ""},
        {{"NOSUCH"}, 4, "qelctl: refused: unknown command (\"NOSUCH\")\n", ""},
    };
    for (const auto& c : cases) {
        const auto run = ctl(c.command);
        EXPECT_EQ(run.status, c.status) << c.command[0] << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        // The outcome comes once the bytes are written: they are there now.
        EXPECT_EQ(port.read(c.bytes.size(), 0ms), c.bytes);
    }
    auto run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE; zoom: undefined focus: undefined;HELO \n");

    // A line that takes no bytes stalls the write.
    ASSERT_EQ(tcflow(port.slaveFd(), TCOOFF), 0);
    run = ctl({"SHON"});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.err, "qelctl: failed: write stalled on " + port.path() + ": dropped SHON\\x0d\n");
    ASSERT_EQ(tcflow(port.slaveFd(), TCOON), 0);
    port.readQuiet(100ms);

    // --no-wait: untagged, no answer, the bytes all the same.
    run = ctl({"--no-wait", "BRIGHTNESS", "7"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(port.readUntil("BRT=007\r", 5s), "BRT=007\r");
    EXPECT_EQ(daemon.quit(), 0);

    // An unplugged adapter: the daemon runs offline and drops the command.
    TempDir offlineDir;
    Daemon offline(offlineDir, TestModels::lensConfig(offlineDir, offlineDir.file("no-such-tty")));
    ASSERT_TRUE(offline.started()) << offline.output();
    run = qelctl(at(offline.port(), {"SHON"}));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "qelctl: dropped: dropped command SHON: serial device offline\n");
    EXPECT_EQ(offline.quit(), 0);
}

TEST(QelctlWithDaemon, ALensResetAnswersAtItsEnd) {
    TempDir dir;
    test::PseudoTerminal port;
    Daemon daemon(dir, TestModels::lensConfig(dir, port.path(), "serial.delay = 20\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();

    // 50 coarse zoom steps at 20 ms each, then the focus reset.
    const auto start = Clock::now();
    const auto run = qelctl(at(daemon.port(), {"LENSRESET"}));
    EXPECT_GE(Clock::now() - start, 1000ms);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string sent = port.readQuiet(50ms);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.substr(sent.size() - 3), "FR\r");
    EXPECT_EQ(daemon.status(), "IDLE; zoom: 0/0 focus: 0/0;HELO \n");
    EXPECT_EQ(daemon.quit(), 0);
}

TEST(QelctlWithDaemon, CommandsAndARestartInDumbMode) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const auto ctl = [&](const std::vector<std::string>& arguments) {
        return qelctl(at(daemon.port(), arguments));
    };

    auto run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE;;HELO DUMB \n");
    run = ctl({"CLEARFLAGS"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ctl({"status"}).out, "IDLE;;DUMB \n");

    // The daemon closes and rebinds its socket: asked at once, the status
    // comes from the new start, whose flags are fresh.
    run = ctl({"RESTART"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE;;HELO DUMB \n");
    EXPECT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2));

    run = ctl({"QUIT"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(daemon.process().wait(), 0);
}

TEST(QelctlWithDaemon, StateWaitIdleAndWatch) {
    TempDir dir;
    test::PseudoTerminal port;
    Daemon daemon(dir, TestModels::lensConfig(dir, port.path(), "serial.delay = 20\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const auto ctl = [&](const std::vector<std::string>& arguments) {
        return qelctl(at(daemon.port(), arguments));
    };
    ToolProcess watch(QELCTL_BINARY, at(daemon.port(), {"watch"}));
    ASSERT_TRUE(watch.process().waitForOutput("IDLE; zoom: undefined focus: undefined;HELO \n"));

    auto run = ctl({"state", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto json = JsonValue::parse(run.out);
    ASSERT_TRUE(json) << run.out;
    EXPECT_EQ(json->member("model")->text(), "LENS");
    EXPECT_EQ(json->member("link")->text(), "online");
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    run = ctl({"state"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nlink: online\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nbusy: no\n"), std::string::npos) << run.out;

    // 50 coarse zoom steps at 20 ms each, then the focus reset: the status
    // printed once the lens is still.
    const auto start = Clock::now();
    run = ctl({"-w", "LENSRESET"});
    EXPECT_GE(Clock::now() - start, 1000ms);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE; zoom: 0/0 focus: 0/0;HELO \n");
    port.readQuiet(50ms);

    // The watch saw the reset go by, and sees the daemon go.
    ASSERT_TRUE(watch.process().waitForOutput("IDLE; zoom: 0/0 focus: 0/0;HELO \n"));
    EXPECT_NE(watch.output().find(" BUSY; zoom: resetting>0 "), std::string::npos)
        << watch.output();
    EXPECT_EQ(daemon.quit(), 0);
    const std::string gone =
        "no answer from 127.0.0.1:" + std::to_string(daemon.port()) + " within 2 s\n";
    ASSERT_TRUE(watch.process().waitForOutput(gone, 10s));
    ::kill(watch.process().pid(), SIGINT);
    watch.wait();
    EXPECT_EQ(watch.errors(), "");
}

TEST(Tools, VersionAndUsageErrors) {
    struct Case {
        std::string binary;
        std::string name;
    };
    const Case tools[] = {
        {QELCTL_BINARY, "qelctl"}, {QELSIM_BINARY, "qel-sim"}, {QELDEF_BINARY, "qeldef"}};
    for (const auto& tool : tools) {
        const auto version = ToolProcess::run(tool.binary, {"--version"});
        EXPECT_EQ(version.status, 0) << tool.name;
        EXPECT_TRUE(
            std::regex_match(version.out, std::regex(tool.name + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << version.out;
        EXPECT_EQ(version.err, "");
        const auto wrong = ToolProcess::run(tool.binary, {"--no-such-option"});
        EXPECT_EQ(wrong.status, 2) << tool.name;
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err.rfind(tool.name + ": ", 0), 0u) << wrong.err;
    }
}

}  // namespace
}  // namespace qel
