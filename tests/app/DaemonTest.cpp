// The daemon as a real process, spoken to over UDP on loopback.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "TestModels.h"
#include "TextCount.h"
#include "UdpClient.h"

namespace qel {
namespace {

using test::Daemon;
using test::TempDir;
using test::TestModels;
using test::countOf;
using test::UdpClient;

std::string tagOf(const std::string& output) {
    const auto at = output.find("[CTRLCHAN|#");
    return output.substr(at, output.find(']', at) - at + 1);
}

// The texts of the log's lines, newest first, without their timestamps.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> texts;
    std::size_t from = 0;
    for (auto end = log.find('\n'); end != std::string::npos; end = log.find('\n', from)) {
        const auto space = log.find(' ', from);
        texts.push_back(log.substr(space + 1, end - space - 1));
        from = end + 1;
    }
    return texts;
}

// The descriptor numbers of the sockets the listeners created, in order.
std::vector<std::string> socketsOf(const std::string& output) {
    std::vector<std::string> numbers;
    const std::string created = "[LISTENER] created socket #";
    for (auto at = output.find(created); at != std::string::npos; at = output.find(created, at)) {
        at += created.size();
        numbers.push_back(output.substr(at, output.find(' ', at) - at));
    }
    return numbers;
}

TEST(Daemon, AnswersStatusAndQueuesCommandsInDumbMode) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();

    daemon.send("FOCUS 100\nSTATUS\n");
    UdpClient observer;  // the reply goes to the sender only
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    EXPECT_TRUE(
        daemon.process().waitForOutput("[CMDQ] executing cmd: FOCUS (100) (rcvd from ctrlchan)\n"));
    EXPECT_FALSE(observer.receive(std::chrono::milliseconds(100)));

    EXPECT_EQ(daemon.quit(), 0);
    const std::string output = daemon.output();
    EXPECT_NE(output.find("\nsrc=127.0.0.1 cmd=FOCUS (100)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[CMDQ] running in dumb mode (no valid projector)\n"), std::string::npos);
    const std::string log = daemon.log();
    EXPECT_EQ(log.substr(log.find(' ') + 1, log.find('\n') - log.find(' ') - 1),
              "-- QEL logging end --");
    EXPECT_NE(log.find(" src=127.0.0.1 cmd=FOCUS (100)\n"), std::string::npos);
    EXPECT_NE(log.find(" -- QEL logging start --\n"), std::string::npos);
}

TEST(Daemon, DatagramLinesAndTheirEdges) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient client;
    const auto ask = [&](const std::string& datagram) {
        client.send(daemon.port(), datagram);
        return client.receive(std::chrono::milliseconds(300)).value_or("");
    };

    EXPECT_EQ(ask("STATUS\r\n"), "IDLE;;HELO DUMB \n");
    client.send(daemon.port(), "STATUS\nSTATUS");
    EXPECT_EQ(client.receive().value_or(""), "IDLE;;HELO DUMB \n");
    EXPECT_EQ(client.receive().value_or(""), "IDLE;;HELO DUMB \n");
    EXPECT_EQ(ask("status\nfocus 10\n"), "");
    EXPECT_EQ(ask("\n"), "");
    EXPECT_EQ(ask("CLEARFLAGS"), "");
    EXPECT_EQ(ask("STATUS"), "IDLE;;DUMB \n");
    // Cut at 2048 bytes: the cut line is no command, the whole one before it is.
    const std::string first(2048 - 7, 'A');
    EXPECT_EQ(ask(first + "\nSTATUS" + std::string(3000 - 2048, 'X')), "");

    // The replies can come before the console lines reach the pipe: wait for the last line.
    const std::string tag = tagOf(daemon.output());
    ASSERT_TRUE(daemon.process().waitForOutput(tag + " src=127.0.0.1 unknown command (\"" + first +
                                               "\")\n"));
    const std::string output = daemon.output();
    EXPECT_NE(output.find(tag + " src=127.0.0.1 unknown command (\"status\")\n"),
              std::string::npos);
    EXPECT_NE(output.find(tag + " src=127.0.0.1 unknown command (\"focus 10\")\n"),
              std::string::npos);
    EXPECT_NE(output.find(tag + " src=127.0.0.1 unknown command (\"\")\n"), std::string::npos);
    EXPECT_EQ(output.find("CLEARFLAGS"), std::string::npos);  // neither logged nor queued
    EXPECT_NE(output.find(tag + " src=127.0.0.1 datagram of 3000 bytes, over 2048: its lines "
                                "from byte 2043 on dropped\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(daemon.quit(), 0);
}

TEST(Daemon, QuitEndsTheListenerAndDropsTheRestOfTheDatagram) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient client;
    client.send(daemon.port(), "ZOOM 500\nQUIT\nSTATUS\n");
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(100)));
    const std::string output = daemon.output();
    const std::string tag = tagOf(output);
    const auto zoom = output.find("[CMDQ] executing cmd: ZOOM (500) (rcvd from ctrlchan)\n");
    const auto quit = output.find("[CMDQ] executing cmd: QUIT (rcvd from ctrlchan)\n");
    EXPECT_NE(zoom, std::string::npos);
    EXPECT_NE(quit, std::string::npos);
    EXPECT_LT(zoom, quit);
    EXPECT_NE(output.find(tag + " stop.\n"), std::string::npos);
    EXPECT_NE(output.find("[CMDQ] stop.\n"), std::string::npos);
}

TEST(Daemon, DumbModeFlagsFollowTheSerialDebugLevel) {
    const std::pair<std::string, std::string> cases[] = {
        {"serial.debug = 2\n", "IDLE;;HELO DUMB DEBUG\n"},
        {"serial.debug = 1\n", "IDLE;;HELO DUMB \n"},
        {"serial.debug = 7\n", "IDLE;;HELO DUMB \n"},
    };
    for (const auto& [line, reply] : cases) {
        TempDir dir;
        Daemon daemon(dir, TestModels::dumbConfig(dir, line));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        EXPECT_EQ(daemon.status(), reply) << line;
        EXPECT_EQ(daemon.quit(), 0);
    }
}

TEST(Daemon, TwoListenersFeedOneQueueInOrder) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir), {"127.0.0.1", 2});
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const int second = daemon.ports()[1];
    UdpClient client;
    for (int i = 0; i < 6; ++i) {
        client.send(i % 2 == 0 ? daemon.port() : second, "BRIGHTNESS " + std::to_string(i));
        // The log line comes before the push, so only the execution orders the sends.
        ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] executing cmd: BRIGHTNESS (" +
                                                   std::to_string(i) + ")"));
    }
    // A stop command ends only the listener that received it.
    client.send(second, "QUIT");
    EXPECT_EQ(daemon.process().wait(), 0);
    const std::string output = daemon.output();
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        at = output.find("[CMDQ] executing cmd: BRIGHTNESS (" + std::to_string(i) + ")", at);
        EXPECT_NE(at, std::string::npos) << i;
    }
    const auto sockets = socketsOf(output);
    ASSERT_EQ(sockets.size(), 2u) << output;
    // The other listener stays in its receive until the shutdown ends it.
    const auto queueStop = output.find("[CMDQ] stop.");
    const auto firstStop = output.find("[CTRLCHAN|#" + sockets[0] + "] stop.");
    EXPECT_NE(output.find("[CTRLCHAN|#" + sockets[1] + "] stop."), std::string::npos) << output;
    EXPECT_NE(firstStop, std::string::npos);
    EXPECT_GT(firstStop, queueStop);
    for (const auto& socket : sockets) {
        EXPECT_NE(output.find("[LISTENER] closing socket #" + socket + "\n"), std::string::npos);
    }
}

TEST(Daemon, StartErrorsEndTheProcessBeforeAnyThread) {
    TempDir dir;
    const std::string definitions = TestModels::write(dir, "qel.ccd", TestModels::lensModel);
    const int busy = UdpClient::freePort();
    const std::string busyInterface = "127.0.0.1:" + std::to_string(busy);
    const std::string plain = dir.write("plain-file", "");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string config = dir.file("start.cfg");
    struct Case {
        std::string config;
        std::string error;
    };
    const Case cases[] = {
        {"controlchannel = 127.0.0.1\n", "[LISTENER] port missing in interface: 127.0.0.1"},
        {"controlchannel = localhost:7781\n",
         "[LISTENER] IP address localhost could not be converted: Success"},
        // Named, not bound to whatever port the low 16 bits give.
        {"controlchannel = 127.0.0.1:99999\n",
         "[LISTENER] port 99999 out of range 1..65535 in interface: 127.0.0.1:99999"},
        {"controlchannel = " + busyInterface + "," + busyInterface + "\n",
         "[LISTENER] interface " + busyInterface + " listed twice"},
        {"definitionfile = " + dir.file("absent.ccd") + "\n",
         "projector definition file " + dir.file("absent.ccd") + " not found"},
        {"serial.debug = abc\n", "[config] " + config + ": serial.debug = \"abc\": not an integer"},
        // There, but no port: not taken for an adapter that is away.
        {"projector = LENS\nserial.device = " + plain + "\n",
         "[RS232] could not init serial device: " + plain + " is not a terminal"},
        {"projector = LENS\nserial.device = " + fifo + "\n",
         "[RS232] could not init serial device: " + fifo + " is not a terminal"},
        {"projector = LENS\nserial.device = /dev/null\nserial.baudrate = fast\n",
         "[config] " + config + ": serial.baudrate = \"fast\": not an integer"},
        {"controlchannel.allow = 127.0.0.1, 192.168.10.0/33\n",
         "controlchannel.allow: bad entry \"192.168.10.0/33\" (expected an IPv4 address such as "
         "192.168.10.5 or a range such as 192.168.10.0/24)"},
        {"projector = LENS\nserial.debug = 2\nabsfocus.resetsteps = 20000\n",
         "absfocus.resetsteps: value 20000 out of range 0..10000"},
    };
    for (const auto& c : cases) {
        const std::string log = dir.file("start.log");
        dir.write("start.cfg", "logfile = " + log + "\nlensmemory = " + dir.file("lensmemory.cfg") +
                                   "\ndefinitionfile = " + definitions + "\n" + c.config);
        std::remove(log.c_str());
        const auto result =
            test::ChildProcess::run(test::TargetProgram::command({QEL_BINARY, config}));
        EXPECT_EQ(result.status, 1) << c.config;
        const std::string last = result.output.substr(result.output.rfind("ERROR: "));
        EXPECT_EQ(last, "ERROR: " + c.error + "\n") << result.output;
        EXPECT_EQ(result.output.find("start, waiting for commands"), std::string::npos);
        EXPECT_EQ(result.output.find("[CMDQ] start"), std::string::npos);
        const std::string written = TempDir::read(log);
        EXPECT_NE(written.find("-- QEL logging start --"), std::string::npos) << c.config;
        EXPECT_EQ(written.find("-- QEL logging end --"), std::string::npos) << c.config;
    }
}

// The log is a regular file: a FIFO at its path would hang the open, a link
// would have the daemon write into another file. At the start either is an
// error; put there while the daemon runs, the log file is not written, and
// nothing waits for it.
TEST(Daemon, TheLogIsARegularFileNeverAFifoOrALink) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = dir.write("target.log", "someone else's\n");
    const std::string link = dir.file("link.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "ERROR: [log] " + fifo + ": not a regular file\n"},
        {link, "ERROR: [log] " + link + ": a symbolic link, not followed\n"},
    };
    for (const auto& [path, error] : cases) {
        const std::string config =
            dir.write("start.cfg", TestModels::dumbConfig(dir, "logfile = " + path + "\n"));
        const auto result =
            test::ChildProcess::run(test::TargetProgram::command({QEL_BINARY, config}));
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.output.substr(result.output.find('\n') + 1), error);
    }
    EXPECT_EQ(TempDir::read(target), "someone else's\n");

    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    ASSERT_EQ(std::rename(fifo.c_str(), daemon.logPath().c_str()), 0);
    // The file is looked at again with the first line of a new second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    daemon.send("FOCUS 1");
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    daemon.send("FOCUS 2");
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(countOf(daemon.output(), "[log] " + daemon.logPath() +
                                           ": not a regular file: the log file is not written\n"),
              1u)
        << daemon.output();
}

TEST(Daemon, RestartRereadsTheConfiguration) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    const std::string firstLog = daemon.log();

    // A new interface, a new log file and a projector with no serial port.
    // The interface keeps the port on another address: no other program can
    // have bound it there while the daemon held it on 127.0.0.1.
    const int newPort = daemon.port();
    const std::string newAddress = "127.0.0.2";
    const std::string newLogPath = dir.file("second.log");
    dir.write("qel.cfg", "logfile = " + newLogPath + "\nlensmemory = " + daemon.lensMemoryPath() +
                             "\ncontrolchannel = " + newAddress + ":" + std::to_string(newPort) +
                             "\ndefinitionfile = " + dir.file("qel.ccd") +
                             "\nprojector = LENS\nserial.debug = 2\n");
    daemon.send("RESTART");
    ASSERT_TRUE(
        daemon.process().waitForOutput("QEL restarting on RESTART, 0 waiting commands dropped\n"));
    ASSERT_TRUE(daemon.process().waitForOutput("[PROJCTRL] start\n"));

    UdpClient client;
    client.send(newPort, "STATUS", newAddress);
    EXPECT_EQ(client.receive().value_or(""), "IDLE; zoom: undefined focus: undefined;HELO DEBUG\n");
    client.send(daemon.port(), "STATUS");  // the old interface is gone
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(200)));

    const auto oldLog = messages(TempDir::read(daemon.logPath()));
    ASSERT_GE(oldLog.size(), 4u);
    EXPECT_EQ(oldLog[0], "-- QEL logging end --");
    EXPECT_EQ(oldLog[1], "QEL restarting on RESTART, 0 waiting commands dropped");
    EXPECT_EQ(oldLog[2], "src=127.0.0.1 cmd=RESTART");
    EXPECT_EQ(oldLog.back(), "-- QEL logging start --");

    client.send(newPort, "QUIT", newAddress);
    EXPECT_EQ(daemon.process().wait(), 0);
    const auto newLog = messages(TempDir::read(newLogPath));
    ASSERT_GE(newLog.size(), 3u);
    EXPECT_EQ(newLog.front(), "-- QEL logging end --");
    EXPECT_EQ(newLog.back(), "-- QEL logging start --");
    EXPECT_EQ(std::count(newLog.begin(), newLog.end(), "src=127.0.0.1 cmd=RESTART"), 0);
}

}  // namespace
}  // namespace qel
