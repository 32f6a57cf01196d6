// qel-pjlink as a process in front of the real daemon, whose projector is a
// pseudo-terminal, spoken to by a PJLink client over TCP on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "Md5.h"
#include "PseudoTerminal.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"
#include "ToolVersion.h"
#include "UdpClient.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::Daemon;
using test::PseudoTerminal;
using test::TargetProgram;
using test::TempDir;
using test::TestModels;
using test::ToolProcess;

// A PJLink controller, written from the protocol: lines end in a carriage
// return, the first one of a login carries the digest in front.
class PjlinkClient {
public:
    explicit PjlinkClient(int port, const std::string& source = "127.0.0.1") {
        fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ADD_FAILURE() << "cannot connect from " << source << ": " << std::strerror(errno);
        }
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next line, its carriage return included; what came when the
    // connection ends or the time is up.
    std::string line(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto cr = pending_.find('\r');
            if (cr != std::string::npos) {
                std::string text = pending_.substr(0, cr + 1);
                pending_.erase(0, cr + 1);
                return text;
            }
            if (!fill(end)) {
                std::string text;
                text.swap(pending_);
                return text;
            }
        }
    }

    // The answer to one command line.
    std::string ask(const std::string& command) {
        send(command + "\r");
        return line();
    }

    // Whether the server closed the connection (and sent nothing more).
    bool closed(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fill(end)) {
        }
        return ended_ && pending_.empty();
    }

    // Reads the greeting: the challenge, or empty without a password.
    std::string greeting() {
        const std::string text = line();
        if (text == "PJLINK 0\r") {
            return "";
        }
        EXPECT_EQ(text.compare(0, 9, "PJLINK 1 "), 0) << text;
        EXPECT_EQ(text.size(), 18u) << text;
        return text.substr(9, 8);
    }

private:
    bool fill(std::chrono::steady_clock::time_point end) {
        if (ended_) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd entry{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    UniqueFd fd_;
    std::string pending_;
    bool ended_ = false;
};

// qel-pjlink on a configuration in the directory, until the test ends.
class PjlinkProcess {
public:
    PjlinkProcess(const TempDir& dir, const std::string& lines)
        : tool_(QELPJLINK_BINARY, {"-c", dir.write("qel-pjlink.cfg", lines)}) {
        const std::string marker = "listening on 127.0.0.1:";
        if (tool_.process().waitForOutput(marker, 20s)) {
            tool_.process().waitForOutput("\n", 5s);
            const std::string out = tool_.output();
            port_ = std::stoi(out.substr(out.find(marker) + marker.size()));
        }
    }

    int port() const { return port_; }
    ToolProcess& tool() { return tool_; }

private:
    ToolProcess tool_;
    int port_ = 0;
};

const std::string model =
    "projector PJ\n"
    "    baudrate 9600\n"
    "    timeout 0\n"
    "    delay 0\n"
    "    command ON \"PON\\r\"\n"
    "    command OFF \"POF\\r\"\n"
    "    command PICMUTE \"PMT1\\r\"\n"
    "    command PICUNMUTE \"PMT0\\r\"\n"
    "    command MUTE \"AMT1\\r\"\n"
    "    command UNMUTE \"AMT0\\r\"\n"
    "    command AVMUTE \"AVM1\\r\"\n"
    "    command AVUNMUTE \"AVM0\\r\"\n"
    "    command FREEZE \"FRZ1\\r\"\n"
    "    command UNFREEZE \"FRZ0\\r\"\n"
    "    command INPUT \"INP=\\r\"\n"
    "    argument INPUT 1 type A pos 4 len 2 min 1 max 20\n";

class QelPjlink : public testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<Daemon>(
            dir_, "definitionfile = " + TestModels::write(dir_, "qel.ccd", model) +
                      "\nprojector = PJ\nserial.device = " + port_.path() + "\n");
        ASSERT_TRUE(daemon_->started()) << daemon_->output();
    }

    std::string pjlinkConfig(const std::string& more = "") const {
        return "pjlink.listen = 127.0.0.1:0\npjlink.qelconfig = " + daemon_->configPath() +
               "\npjlink.name = Hall A\npjlink.input.31 = 3\npjlink.input.32 = 4\n"
               "pjlink.input.11 = 1\n" +
               more;
    }

    // The bytes that reach the line until it has been quiet for a while.
    std::string onTheLine() { return port_.readQuiet(300ms); }

    TempDir dir_;
    PseudoTerminal port_;
    std::unique_ptr<Daemon> daemon_;
};

TEST_F(QelPjlink, CarriesEachCommandOutAndAnswersTheQueriesFromTheDaemonsState) {
    PjlinkProcess pjlink(dir_, pjlinkConfig());
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().output() << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    EXPECT_EQ(client.greeting(), "");

    // Nothing sent through qel yet: the power is not known.
    EXPECT_EQ(client.ask("%1POWR ?"), "%1POWR=ERR3\r");
    EXPECT_EQ(client.ask("%1AVMT ?"), "%1AVMT=30\r");
    EXPECT_EQ(client.ask("%1INPT ?"), "%1INPT=ERR3\r");

    struct Case {
        std::string line;
        std::string bytes;
        std::string answer;
    };
    const std::vector<Case> sets = {
        {"%1POWR 1", "PON\r", "%1POWR=OK\r"},
        {"%1AVMT 11", "PMT1\r", "%1AVMT=OK\r"},
        {"%1AVMT 21", "AMT1\r", "%1AVMT=OK\r"},
        {"%1AVMT 31", "AVM1\r", "%1AVMT=OK\r"},
        {"%1AVMT 30", "AVM0\r", "%1AVMT=OK\r"},
        {"%1AVMT 10", "PMT0\r", "%1AVMT=OK\r"},
        {"%1AVMT 20", "AMT0\r", "%1AVMT=OK\r"},
        {"%1INPT 32", "INP=04\r", "%1INPT=OK\r"},
        {"%1INPT 31", "INP=03\r", "%1INPT=OK\r"},
        {"%1POWR 0", "POF\r", "%1POWR=OK\r"},
        {"%1POWR 1", "PON\r", "%1POWR=OK\r"},
        // Errors: nothing reaches the line.
        {"%1POWR 2", "", "%1POWR=ERR2\r"},
        {"%1INPT 21", "", "%1INPT=ERR2\r"},  // not in the input table
        {"%1INPT 99", "", "%1INPT=ERR2\r"},
        {"%1AVMT 41", "", "%1AVMT=ERR2\r"},
        {"%1LAMP ?", "", "%1LAMP=ERR1\r"},
        {"%1SNUM ?", "", "%1SNUM=ERR1\r"},
        {"%1ABCD 1", "", "%1ABCD=ERR1\r"},
        {"%2FREZ 1", "", "%2FREZ=ERR1\r"},  // class 2 is off
        {"%1POWR", "", "%1POWR=ERR2\r"},
    };
    for (const auto& c : sets) {
        EXPECT_EQ(client.ask(c.line), c.answer) << c.line;
        EXPECT_EQ(onTheLine(), c.bytes) << c.line;
    }

    const std::vector<std::pair<std::string, std::string>> queries = {
        {"%1POWR ?", "%1POWR=1\r"},
        {"%1AVMT ?", "%1AVMT=30\r"},
        {"%1INPT ?", "%1INPT=31\r"},
        {"%1INST ?", "%1INST=11 31 32\r"},
        {"%1ERST ?", "%1ERST=000000\r"},
        {"%1NAME ?", "%1NAME=Hall A\r"},
        {"%1INF1 ?", "%1INF1=qel\r"},
        {"%1INF2 ?", "%1INF2=PJ\r"},
        {"%1INFO ?", "%1INFO=qel " + std::string(ToolVersion::version) + " online\r"},
        {"%1CLSS ?", "%1CLSS=1\r"},
    };
    for (const auto& [line, answer] : queries) {
        EXPECT_EQ(client.ask(line), answer) << line;
    }
    EXPECT_EQ(client.ask("%1AVMT 21"), "%1AVMT=OK\r");
    EXPECT_EQ(client.ask("%1AVMT ?"), "%1AVMT=21\r");
    EXPECT_EQ(onTheLine(), "AMT1\r");
}

TEST_F(QelPjlink, TakesLinesSplitAcrossSegmentsAndEndedInCrLf) {
    PjlinkProcess pjlink(dir_, pjlinkConfig());
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    client.greeting();
    for (const char* part : {"%1P", "OW", "R 1"}) {
        client.send(part);
        std::this_thread::sleep_for(50ms);
    }
    client.send("\r");
    EXPECT_EQ(client.line(), "%1POWR=OK\r");
    EXPECT_EQ(onTheLine(), "PON\r");
    // Two lines in one segment, each ended in CR LF: two answers, in order.
    client.send("%1POWR ?\r\n%1CLSS ?\r\n");
    EXPECT_EQ(client.line(), "%1POWR=1\r");
    EXPECT_EQ(client.line(), "%1CLSS=1\r");
    EXPECT_EQ(client.line(500ms), "");
}

TEST_F(QelPjlink, AnswersAnOverlongLineWithoutSendingAByte) {
    PjlinkProcess pjlink(dir_, pjlinkConfig());
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    client.greeting();
    // 137 bytes with the carriage return: one over the limit.
    const std::string longest = "%1POWR 1" + std::string(128, ' ');
    ASSERT_EQ(longest.size() + 1, 137u);
    EXPECT_EQ(client.ask(longest), "%1POWR=ERR2\r");
    EXPECT_EQ(client.ask("%1POWR 1" + std::string(4000, '1')), "%1POWR=ERR2\r");
    EXPECT_EQ(onTheLine(), "");
    EXPECT_EQ(client.ask("%1POWR 0"), "%1POWR=OK\r");
    EXPECT_EQ(onTheLine(), "POF\r");
}

TEST_F(QelPjlink, ReportsTheUnpluggedLineAsAFailure) {
    PjlinkProcess pjlink(dir_, pjlinkConfig());
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    client.greeting();
    port_.hangUp();
    ASSERT_TRUE(daemon_->process().waitForOutput("serial device lost"));
    EXPECT_EQ(client.ask("%1POWR 1"), "%1POWR=ERR4\r");
    EXPECT_EQ(client.ask("%1ERST ?"), "%1ERST=000002\r");
    EXPECT_EQ(client.ask("%1INFO ?"),
              "%1INFO=qel " + std::string(ToolVersion::version) + " offline\r");
    // Dropped, so not "as last sent".
    EXPECT_EQ(client.ask("%1POWR ?"), "%1POWR=ERR3\r");
}

TEST_F(QelPjlink, LogsInWithTheDigestAndRefusesAWrongOne) {
    const std::string password = dir_.write("password", "s3cret\n");
    ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
    PjlinkProcess pjlink(dir_, pjlinkConfig("pjlink.passwordfile = " + password + "\n"));
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();

    PjlinkClient right(pjlink.port());
    const std::string challenge = right.greeting();
    ASSERT_EQ(challenge.size(), 8u);
    EXPECT_EQ(right.ask(Md5::hex(challenge + "s3cret") + "%1POWR 1"), "%1POWR=OK\r");
    EXPECT_EQ(onTheLine(), "PON\r");
    EXPECT_EQ(right.ask("%1POWR ?"), "%1POWR=1\r");  // logged in: no digest any more

    // A fresh challenge for every connection.
    PjlinkClient other(pjlink.port());
    EXPECT_NE(other.greeting(), challenge);

    const std::vector<std::string> wrong = {
        Md5::hex(challenge + "s3cret") + "%1POWR 0",  // another connection's digest
        "%1POWR 0",                                   // none
        std::string(32, '0') + "%1POWR 0",
    };
    for (const auto& line : wrong) {
        PjlinkClient client(pjlink.port(), "127.0.0.2");
        client.greeting();
        EXPECT_EQ(client.ask(line), "PJLINK ERRA\r") << line;
        EXPECT_TRUE(client.closed()) << line;
    }
    EXPECT_EQ(onTheLine(), "");

    // More wrong digests from one address: even the right one is refused
    // from there, while another address still logs in.
    for (int i = 0; i < 3; ++i) {
        PjlinkClient client(pjlink.port(), "127.0.0.2");
        client.greeting();
        EXPECT_EQ(client.ask(std::string(32, 'f') + "%1CLSS ?"), "PJLINK ERRA\r");
    }
    PjlinkClient throttled(pjlink.port(), "127.0.0.2");
    const std::string mine = throttled.greeting();
    EXPECT_EQ(throttled.ask(Md5::hex(mine + "s3cret") + "%1CLSS ?"), "PJLINK ERRA\r");
    EXPECT_TRUE(pjlink.tool().process().waitForOutput("too many wrong digests"));
    PjlinkClient elsewhere(pjlink.port(), "127.0.0.3");
    const std::string theirs = elsewhere.greeting();
    EXPECT_EQ(elsewhere.ask(Md5::hex(theirs + "s3cret") + "%1CLSS ?"), "%1CLSS=1\r");
}

TEST_F(QelPjlink, KeepsEightConnectionsAndClosesIdleOnes) {
    PjlinkProcess pjlink(dir_, pjlinkConfig("pjlink.idletimeout = 2\n"));
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    std::vector<std::unique_ptr<PjlinkClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<PjlinkClient>(pjlink.port()));
        EXPECT_EQ(clients.back()->line(), "PJLINK 0\r");
    }
    PjlinkClient ninth(pjlink.port());
    EXPECT_TRUE(ninth.closed(5s));  // no greeting, closed at once

    // One that goes on sending stays; those that send nothing are closed.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(clients[0]->ask("%1CLSS ?"), "%1CLSS=1\r");
        std::this_thread::sleep_for(500ms);
    }
    for (std::size_t i = 1; i < clients.size(); ++i) {
        EXPECT_TRUE(clients[i]->closed(10s)) << i;
    }
    EXPECT_EQ(clients[0]->ask("%1CLSS ?"), "%1CLSS=1\r");
    PjlinkClient next(pjlink.port());
    EXPECT_EQ(next.line(), "PJLINK 0\r");
    EXPECT_TRUE(clients[0]->closed(10s));
}

TEST_F(QelPjlink, AnswersTheClassTwoSearchAndFreeze) {
    PjlinkProcess pjlink(dir_, pjlinkConfig("pjlink.search = 1\n"));
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    test::UdpClient udp;
    udp.send(pjlink.port(), "%2SRCH\r");
    EXPECT_EQ(udp.receive(), std::optional<std::string>("%2ACKN=00:00:00:00:00:00\r"));
    udp.send(pjlink.port(), "%2SRCH");  // not the search line: no answer
    EXPECT_EQ(udp.receive(500ms), std::nullopt);
    // Loopback has no broadcast to announce the projector on.
    EXPECT_NE(pjlink.tool().output().find("no %2LKUP sent"), std::string::npos);

    PjlinkClient client(pjlink.port());
    client.greeting();
    EXPECT_EQ(client.ask("%1CLSS ?"), "%1CLSS=2\r");
    EXPECT_EQ(client.ask("%2FREZ 1"), "%2FREZ=OK\r");
    EXPECT_EQ(onTheLine(), "FRZ1\r");
    EXPECT_EQ(client.ask("%2FREZ ?"), "%2FREZ=1\r");
    EXPECT_EQ(client.ask("%2POWR 1"), "%2POWR=OK\r");
    EXPECT_EQ(onTheLine(), "PON\r");
}

TEST(QelPjlinkAlone, AnswersErr2WhenTheDaemonRefusesTheArgument) {
    // An input command whose template wants a second argument, which
    // "INPUT n" never gives: the daemon refuses it and sends nothing.
    TempDir dir;
    PseudoTerminal port;
    Daemon daemon(dir,
                  "definitionfile = " +
                      TestModels::write(dir, "qel.ccd",
                                        "projector TWO\n    baudrate 9600\n    timeout 0\n"
                                        "    delay 0\n    command ON \"PON\\r\"\n"
                                        "    command INPUT \"IN=;\\r\"\n"
                                        "    argument INPUT 1 type A pos 3 len 2 min 1 max 20\n"
                                        "    argument INPUT 2 type A pos 4 len 1 min 0 max 9\n") +
                      "\nprojector = TWO\nserial.device = " + port.path() + "\n");
    ASSERT_TRUE(daemon.started()) << daemon.output();
    PjlinkProcess pjlink(dir, "pjlink.listen = 127.0.0.1:0\npjlink.qelconfig = " +
                                  daemon.configPath() + "\npjlink.input.31 = 3\n");
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    client.greeting();
    EXPECT_EQ(client.ask("%1INPT 31"), "%1INPT=ERR2\r");
    EXPECT_EQ(client.ask("%1AVMT 31"), "%1AVMT=ERR1\r");  // the model has no AV mute
    EXPECT_EQ(port.readQuiet(300ms), "");
    EXPECT_EQ(client.ask("%1POWR 1"), "%1POWR=OK\r");
    EXPECT_EQ(port.readQuiet(300ms), "PON\r");
}

TEST(QelPjlinkAlone, AnswersErr3WhileTheDaemonDoesNotAnswer) {
    TempDir dir;
    const std::string daemon = dir.write(
        "qel.cfg", "controlchannel = 127.0.0.1:" + std::to_string(test::UdpClient::freePort()) +
                       "\ndefinitionfile = " + TestModels::write(dir, "qel.ccd", model) +
                       "\nprojector = PJ\n");
    PjlinkProcess pjlink(dir, "pjlink.listen = 127.0.0.1:0\npjlink.qelconfig = " + daemon + "\n");
    ASSERT_NE(pjlink.port(), 0) << pjlink.tool().errors();
    PjlinkClient client(pjlink.port());
    client.greeting();
    EXPECT_EQ(client.ask("%1CLSS ?"), "%1CLSS=1\r");  // from the configuration alone
    EXPECT_EQ(client.ask("%1POWR ?"), "%1POWR=ERR3\r");
    EXPECT_EQ(client.ask("%1ERST ?"), "%1ERST=ERR3\r");
    EXPECT_EQ(client.ask("%1POWR 1"), "%1POWR=ERR3\r");
}

TEST(QelPjlinkAlone, TellsUsageAndStartErrorsApart) {
    TempDir dir;
    const std::string daemon = dir.write("qel.cfg", "controlchannel = 127.0.0.1:7781\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"extra"}, 2, "unexpected argument extra"},
        {{"-c"}, 2, "needs a value"},
        {{"-c", dir.file("missing.cfg")}, 1, "config file not found"},
        {{"-c", dir.write("bad.cfg", "pjlink.qelconfig = " + daemon + "\npjlink.search = 2\n")},
         1,
         "pjlink.search must be 0 or 1"},
        {{"-c", dir.write("nodaemon.cfg", "pjlink.qelconfig = " + dir.file("none.cfg") + "\n")},
         1,
         "none.cfg"},
    };
    for (const auto& c : cases) {
        const auto result = ToolProcess::run(QELPJLINK_BINARY, c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments.front();
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
    const auto version = ToolProcess::run(QELPJLINK_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qel-pjlink ") + ToolVersion::version + "\n");
}

TEST(QelPjlinkAlone, RefusesToStartOpenToTheNetwork) {
    TempDir dir;
    const std::string daemon = dir.write("qel.cfg", "controlchannel = 127.0.0.1:7781\n");
    const auto result =
        ToolProcess::run(QELPJLINK_BINARY, {"-c", dir.write("qel-pjlink.cfg",
                                                            "pjlink.listen = 0.0.0.0:0\n"
                                                            "pjlink.qelconfig = " +
                                                                daemon + "\n")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("needs a password"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("listening"), std::string::npos);
}

}  // namespace
}  // namespace qel
