// The qelctl binary run as a real process against a UDP server that stands
// in for the daemon, and against the daemon itself.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Daemon.h"
#include "PseudoTerminal.h"
#include "RefusingPort.h"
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
using Clock = std::chrono::steady_clock;

std::vector<std::string> at(int port, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "127.0.0.1:" + std::to_string(port)});
    return arguments;
}

ToolProcess::Result qelctl(const std::vector<std::string>& arguments) {
    return ToolProcess::run(QELCTL_BINARY, arguments);
}

TEST(Qelctl, SendsTheWordsAsOneDatagramAsTyped) {
    UdpServer server;
    const std::string localhost = "localhost:" + std::to_string(server.port());
    struct Case {
        std::vector<std::string> arguments;
        std::string datagram;
    };
    const Case cases[] = {
        {at(server.port(), {"FOCUS", "100"}), "FOCUS 100"},
        // Words after the command are never options.
        {at(server.port(), {"KEYSTONEVERT", "-1.5"}), "KEYSTONEVERT -1.5"},
        {at(server.port(), {"RAW 0D0A"}), "RAW 0D0A"},
        // Only the tool's own word "status" is mapped.
        {at(server.port(), {"Status"}), "Status"},
        {at(server.port(), {"--", "-w"}), "-w"},
        {{"--connect=" + localhost, "SHON"}, "SHON"},
    };
    for (const auto& c : cases) {
        const auto run = qelctl(c.arguments);
        EXPECT_EQ(run.status, 0) << c.datagram << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(server.receive(), c.datagram);
        EXPECT_EQ(server.receive(50ms), std::nullopt) << c.datagram;
    }
}

TEST(Qelctl, StatusPrintsTheReplyAndAsksAgainWhileNoneComes) {
    const std::vector<std::string> spellings[] = {{"status"}, {"STATUS"}, {"-t", "5000", "status"}};
    for (const auto& spelling : spellings) {
        UdpServer server;
        ToolProcess tool(QELCTL_BINARY, at(server.port(), spelling));
        ASSERT_EQ(server.receive(), "STATUS");
        const auto first = Clock::now();
        // Unanswered: it comes again.
        ASSERT_EQ(server.receive(), "STATUS");
        // The 500 ms run from qelctl's send; this thread may see it late.
        EXPECT_GE(Clock::now() - first, 400ms);
        server.reply("IDLE;;HELO \n");
        EXPECT_EQ(tool.wait(), 0) << spelling.back();
        EXPECT_EQ(tool.output(), "IDLE;;HELO \n");
        EXPECT_EQ(tool.errors(), "");
    }
}

TEST(Qelctl, NoReplyWithinTheTimeOutIsStatusOne) {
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
        {at(silent.port(), {"-t", "700", "status"}), 700ms,
         "no reply from " + silentAt + " within 700 ms"},
        {at(silent.port(), {"--wait-idle", "--timeout=300"}), 300ms,
         "no reply from " + silentAt + " within 300 ms"},
        {at(nobody, {"-t", "300", "status"}), 300ms,
         "no reply from 127.0.0.1:" + std::to_string(nobody) +
             " within 300 ms (Connection refused)"},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const auto run = qelctl(c.arguments);
        EXPECT_GE(Clock::now() - start, c.atLeast) << c.error;
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qelctl: " + c.error + "\n");
    }
}

TEST(Qelctl, WaitIdleSendsTheCommandAndPollsUntilNoAxisMoves) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"-w", "MEMLOAD", "3"}));
    ASSERT_EQ(server.receive(), "MEMLOAD 3");
    const auto sent = Clock::now();
    // A pending target shows while the daemon already says IDLE: still moving.
    const std::string replies[] = {
        "BUSY; zoom: resetting>0 focus: 0/3000;HELO \n",
        "IDLE; zoom: 0/5000>1200 focus: 0/3000;HELO \n",
        "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n",
    };
    // The daemon gets time to start the command before the first poll, and
    // is not flooded after it.
    auto previous = sent;
    for (const auto& reply : replies) {
        ASSERT_EQ(server.receive(), "STATUS") << reply;
        // Half the 100 ms poll interval: the interval runs from qelctl's own
        // send, which a busy machine delivers here late.
        EXPECT_GE(Clock::now() - previous, 50ms) << reply;
        previous = Clock::now();
        server.reply(reply);
    }
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(tool.output(), "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n");
    EXPECT_EQ(tool.errors(), "");
    EXPECT_EQ(server.receive(50ms), std::nullopt);
}

TEST(Qelctl, NotIdleWithinTheTimeOutIsStatusOneWithTheLastReply) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"--wait-idle", "-t", "400"}));
    int polls = 0;
    while (const auto request = server.receive(1s)) {
        EXPECT_EQ(*request, "STATUS");
        ++polls;
        server.reply("BUSY; zoom: 10/5000>20;HELO \n");
    }
    EXPECT_EQ(tool.wait(), 1);
    EXPECT_GE(polls, 2);
    EXPECT_EQ(tool.output(), "");
    EXPECT_EQ(tool.errors(),
              "qelctl: not idle within 400 ms; last reply: BUSY; zoom: 10/5000>20;HELO \n");
}

TEST(Qelctl, UsageErrorsAreStatusTwoAndSendNothing) {
    UdpServer server;
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"-x", "SHON"}, "unknown option -x"},
        {{"--connect"}, "option --connect needs a value"},
        {{"-c", "127.0.0.1", "SHON"}, "-c needs HOST:PORT, not \"127.0.0.1\""},
        {{"-c", ":7781", "SHON"}, "-c needs HOST:PORT, not \":7781\""},
        {{"-c", "127.0.0.1:0", "SHON"}, "-c needs a port from 1 to 65535, not \"0\""},
        {{"-c", "127.0.0.1:65536", "SHON"}, "-c needs a port from 1 to 65535, not \"65536\""},
        {{"-c", "127.0.0.1:x", "SHON"}, "-c needs a port from 1 to 65535, not \"x\""},
        {{"-t", "0", "status"}, "option -t needs a number from 1 to 86400000, not \"0\""},
        {{"-t2s", "status"}, "option -t needs a number from 1 to 86400000, not \"2s\""},
        {{"--wait-idle=1"}, "option --wait-idle takes no value"},
        {{"status", "now"}, "status takes no arguments"},
        {{""}, "empty command"},
        {{"SHON\nQUIT"}, "a command is one line; it holds a line feed"},
        {{std::string(2049, 'A')}, "the command is longer than the 2048 bytes the daemon reads"},
        {{"status", "-x"}, "unknown option -x"},
        {{"watch", "now"}, "watch takes no arguments"},
        {{"watch", "-i", "9"}, "option -i needs a number from 10 to 86400000, not \"9\""},
        {{"-w", "watch"}, "watch and --wait-idle do not go together"},
        {{"-i", "100", "status"}, "-i goes with watch"},
        {{"--json", "SHON"}, "--json goes with status, watch or --wait-idle"},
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
    EXPECT_EQ(qelctl(at(server.port(), {std::string(2048, 'A')})).status, 0);
    EXPECT_EQ(server.receive(), std::string(2048, 'A'));

    const auto help = qelctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("usage: qelctl [-c HOST:PORT] COMMAND [ARG...]"), std::string::npos);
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
        {{"--json", "-w"},
         "IDLE;;\n",
         0,
         R"({"busy":false,"axes":[],"flags":[]})"
         "\n",
         ""},
        {{"status", "--json"}, "hello\n", 1, "", "qelctl: not a status reply: hello\n"},
    };
    for (const auto& c : cases) {
        UdpServer server;
        ToolProcess tool(QELCTL_BINARY, at(server.port(), c.arguments));
        ASSERT_EQ(server.receive(), "STATUS") << c.reply;
        server.reply(c.reply);
        EXPECT_EQ(tool.wait(), c.status) << c.reply;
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

TEST(Qelctl, WatchPrintsEachChangeOfTheReplyOnceWithTheTime) {
    UdpServer server;
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"watch", "-i", "20", "-t", "300"}));
    // Repeats print nothing; a silence and the reply after it are changes.
    const char* const replies[] = {
        "IDLE;;HELO \n",
        "IDLE;;HELO \n",
        "BUSY; zoom: resetting>0;HELO \n",
        "BUSY; zoom: resetting>0;HELO \n",
        nullptr,
        "IDLE; zoom: 0/0;HELO \n",
    };
    for (const char* reply : replies) {
        ASSERT_EQ(server.receive(), "STATUS");
        if (reply) {
            server.reply(reply);
        }
    }
    ASSERT_EQ(server.receive(), "STATUS");
    ASSERT_TRUE(tool.process().waitForOutput("IDLE; zoom: 0/0;HELO \n"));
    ::kill(tool.process().pid(), SIGINT);
    tool.wait();

    const std::string expected[] = {
        "IDLE;;HELO ",
        "BUSY; zoom: resetting>0;HELO ",
        "no reply from 127.0.0.1:" + std::to_string(server.port()) + " within 300 ms",
        "IDLE; zoom: 0/0;HELO ",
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
    ToolProcess tool(QELCTL_BINARY, at(server.port(), {"--json", "watch", "-i", "20"}));
    ASSERT_EQ(server.receive(), "STATUS");
    server.reply("IDLE;;LCU \n");
    ASSERT_EQ(server.receive(), "STATUS");
    server.reply("nonsense\"\n");
    ASSERT_EQ(server.receive(), "STATUS");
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

TEST(QelctlWithDaemon, StatusCommandsAndARestartInDumbMode) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const auto ctl = [&](const std::vector<std::string>& arguments) {
        return qelctl(at(daemon.port(), arguments));
    };

    auto run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE;;HELO DUMB \n");

    EXPECT_EQ(ctl({"FOCUS", "100"}).status, 0);
    EXPECT_TRUE(
        daemon.process().waitForOutput("[CMDQ] executing cmd: FOCUS (100) (rcvd from ctrlchan)\n"));
    EXPECT_EQ(ctl({"CLEARFLAGS"}).status, 0);
    run = ctl({"--wait-idle"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE;;DUMB \n");

    // The daemon closes and rebinds its socket: asked at once, the status
    // comes from the new start, whose flags are fresh.
    EXPECT_EQ(ctl({"RESTART"}).status, 0);
    run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE;;HELO DUMB \n");
    EXPECT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2));

    EXPECT_EQ(ctl({"QUIT"}).status, 0);
    EXPECT_EQ(daemon.process().wait(), 0);
}

TEST(QelctlWithDaemon, WatchFollowsTheDaemonUntilItStops) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    ToolProcess watch(QELCTL_BINARY, at(daemon.port(), {"watch", "-i", "50"}));
    ASSERT_TRUE(watch.process().waitForOutput("IDLE;;HELO DUMB \n"));
    daemon.send("CLEARFLAGS\n");
    ASSERT_TRUE(watch.process().waitForOutput("IDLE;;DUMB \n"));
    EXPECT_EQ(daemon.quit(), 0);
    ASSERT_TRUE(watch.process().waitForOutput("(Connection refused)\n"));
    ::kill(watch.process().pid(), SIGINT);
    watch.wait();
    const auto lines = linesOf(watch.output());
    ASSERT_EQ(lines.size(), 3u) << watch.output();
    EXPECT_EQ(lines[0].substr(23), " IDLE;;HELO DUMB ");
    EXPECT_EQ(lines[1].substr(23), " IDLE;;DUMB ");
    EXPECT_EQ(lines[2].substr(23), " no reply from 127.0.0.1:" + std::to_string(daemon.port()) +
                                       " within 2000 ms (Connection refused)");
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
        EXPECT_TRUE(std::regex_match(version.out, std::regex(tool.name + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << version.out;
        EXPECT_EQ(version.err, "");
        const auto wrong = ToolProcess::run(tool.binary, {"--no-such-option"});
        EXPECT_EQ(wrong.status, 2) << tool.name;
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err.rfind(tool.name + ": ", 0), 0u) << wrong.err;
    }
}

TEST(QelctlWithDaemon, WaitIdleReturnsOnlyWhenALensResetHasEnded) {
    TempDir dir;
    test::PseudoTerminal port;
    Daemon daemon(
        dir, "definitionfile = " + TestModels::write(dir, "qel.ccd", TestModels::lensModel) +
                 "\nprojector = LENS\nserial.device = " + port.path() + "\nserial.delay = 20\n");
    ASSERT_TRUE(daemon.started()) << daemon.output();

    // 50 coarse zoom steps at 20 ms each, then the focus reset.
    const auto start = Clock::now();
    const auto run = qelctl(at(daemon.port(), {"-w", "LENSRESET"}));
    EXPECT_GE(Clock::now() - start, 1000ms);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "IDLE; zoom: 0/0 focus: 0/0;HELO \n");
    const std::string sent = port.readUntil("FR\r", 1s);
    EXPECT_EQ(sent.substr(sent.size() - 3), "FR\r");
    EXPECT_EQ(daemon.quit(), 0);
}

}  // namespace
}  // namespace qel
