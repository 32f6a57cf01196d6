// The control channel of the real daemon under load and hostile input, with
// the lens model on a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>

#include "Daemon.h"
#include "PseudoTerminal.h"
#include "TempDir.h"
#include "TestModels.h"
#include "TextCount.h"
#include "UdpClient.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::countOf;
using test::Daemon;
using test::PseudoTerminal;
using test::TempDir;
using test::TestModels;
using test::UdpClient;

std::string repeated(std::size_t count, const std::string& part) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

class ControlChannel : public testing::Test {
protected:
    std::string config(const std::string& more = "") const {
        return TestModels::lensConfig(dir_, port_.path(), more);
    }

    TempDir dir_;
    PseudoTerminal port_;
};

TEST_F(ControlChannel, StatusIsAnsweredDuringALongResetAndTheQueuedCommandsFollowInOrder) {
    Daemon daemon(dir_, config("serial.delay = 5\nabszoom.resetsteps = 400\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("LENSRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    std::string expected = repeated(399, "Z3-\r") + "FR\r";
    for (int i = 0; i < 100; ++i) {
        daemon.send("BRIGHTNESS " + std::to_string(i));  // one client each, as it were
        expected += "BRT=" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + "\r";
    }
    // Answered while the zoom reset still runs: the listener did not wait for it.
    EXPECT_EQ(daemon.status(), "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    EXPECT_EQ(port_.readUntil("BRT=099\r", 30s), expected);
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: 0/0 focus: 0/0;HELO \n"),
              "IDLE; zoom: 0/0 focus: 0/0;HELO \n");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(countOf(daemon.output(), "[CMDQ] executing cmd: BRIGHTNESS ("), 100u);
}

TEST_F(ControlChannel, ACommandBeyondAFullQueueIsDroppedWithALogLine) {
    // A reset of minutes holds the queue thread; the test ends the daemon.
    Daemon daemon(dir_, config("serial.delay = 5\nabszoom.resetsteps = 10000\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("LENSRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    for (int i = 0; i < 3; ++i) {
        daemon.send(repeated(400, "SHON\n"));  // 1200 commands, 176 beyond the bound
    }
    const std::string dropped = "[CMDQ] - queue full, dropped command SHON\n";
    ASSERT_TRUE(daemon.process().waitForOutput(dropped)) << daemon.output();
    // A dropped "QUIT" does not end the listener: it still answers.
    daemon.send("QUIT");
    EXPECT_EQ(daemon.status(), "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    // Logged after every earlier drop; one drop line a second at most, not
    // one for each of the 177 drops.
    ASSERT_TRUE(daemon.process().waitForOutput("src=127.0.0.1 cmd=QUIT\n"));
    EXPECT_LT(countOf(daemon.output(), dropped), 20u);
    EXPECT_EQ(daemon.output().find(" stop.\n"), std::string::npos);
}

TEST_F(ControlChannel, ValuesOutOfRangeAreDroppedAndLeaveTheSettings) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send(
        "SETDELAY 2147483647\nSETDELAY -1\nSETDELAY 10001\nSETZORSTSTEPS 2147483647\n"
        "SETFORSTSTEPS -5\nSETFORSTSTEPS 10001\nSHON\nON\n");
    // No delay of days after SHON.
    EXPECT_EQ(port_.readUntil("PON\r", 5s), "SHON\rPON\r");
    const std::string lines[] = {
        "- SETDELAY: value 2147483647 out of range 0..10000\n",
        "- SETDELAY: value -1 out of range 0..10000\n",
        "- SETDELAY: value 10001 out of range 0..10000\n",
        "- SETZORSTSTEPS: value 2147483647 out of range 0..10000\n",
        "- SETFORSTSTEPS: value -5 out of range 0..10000\n",
        "- SETFORSTSTEPS: value 10001 out of range 0..10000\n",
    };
    for (const auto& line : lines) {
        // The port's bytes can overtake the console's pipe: wait for each line.
        EXPECT_TRUE(daemon.process().waitForOutput(line)) << line;
        EXPECT_EQ(countOf(daemon.output(), line), 1u) << line;
        EXPECT_EQ(countOf(daemon.log(), " " + line), 1u) << line;
    }
    // Not hours of reset steps: the 50 of before.
    daemon.send("ZOOMRESET\nSHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 10s), repeated(50, "Z3-\r") + "SHON\r");
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: 0/0 focus: undefined;HELO \n"),
              "IDLE; zoom: 0/0 focus: undefined;HELO \n");
    EXPECT_EQ(daemon.quit(), 0);
}

// An argument the model's field needs that is missing or not wholly of its
// type sends nothing, where the bare template or a field filled by the next
// word went out once; a value of its type is limited to the model's range.
TEST_F(ControlChannel, ACommandWhoseArgumentsDoNotFitIsRefusedAndNothingIsSent) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::pair<std::string, std::string> refused[] = {
        {"BRIGHTNESS abc", "BRIGHTNESS: argument 1 \"abc\" is not an integer"},
        {"BRIGHTNESS 99999999999",
         "BRIGHTNESS: argument 1 \"99999999999\" is beyond the 32-bit range"},
        {"BRIGHTNESS", "BRIGHTNESS: argument 1 is missing"},
        {"BRIGHTNESS 0x50", "BRIGHTNESS: argument 1 \"0x50\" is not an integer"},
        {"BRIGHTNESS 1e2", "BRIGHTNESS: argument 1 \"1e2\" is not an integer"},
        {"KEYSTONEVERT nan", "KEYSTONEVERT: argument 1 \"nan\" is not a decimal number"},
        {"KEYSTONEVERT -NaN 1.5", "KEYSTONEVERT: argument 1 \"-NaN\" is not a decimal number"},
        {"KEYSTONEVERT inf", "KEYSTONEVERT: argument 1 \"inf\" is not a decimal number"},
        {"KEYSTONEVERT 1e400", "KEYSTONEVERT: argument 1 \"1e400\" is too large"},
    };
    std::string datagram;
    for (const auto& [line, reason] : refused) {
        datagram += line + "\n";
    }
    daemon.send(datagram + "BRIGHTNESS 150 x\nKEYSTONEVERT 1e-400\nKEYSTONEVERT 9\nSHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 5s), "BRT=100\rKV=+0.00\rKV=+5.00\rSHON\r");
    EXPECT_EQ(daemon.quit(), 0);
    for (const auto& [line, reason] : refused) {
        EXPECT_EQ(countOf(daemon.output(), "- refused command " + reason + "\n"), 1u) << line;
    }
    EXPECT_EQ(countOf(daemon.output(), "- refused command "), std::size(refused));
    EXPECT_EQ(countOf(daemon.log(),
                      " - refused command KEYSTONEVERT: argument 1 \"1e400\" is too large\n"),
              1u);
}

TEST_F(ControlChannel, ControlBytesReachConsoleAndLogEscaped) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("\x1b]0;OWNED\x07\x1b[2J\nBRIGHTNESS 5\x1b[2J\xff\nBRIGHTNESS 5 \x1b[2J\nSHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 5s), "BRT=005\rSHON\r");
    EXPECT_EQ(daemon.quit(), 0);
    const std::string unknown = "src=127.0.0.1 unknown command (\"\\x1b]0;OWNED\\x07\\x1b[2J\")\n";
    const std::string refused =
        "- refused command BRIGHTNESS: argument 1 \"5\\x1b[2J\\xff\" is not an integer\n";
    for (const std::string& text : {daemon.output(), daemon.log()}) {
        EXPECT_NE(text.find(unknown), std::string::npos) << text;
        EXPECT_NE(text.find(refused), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("\x1b\x07\xff"), std::string::npos);
    }
}

TEST_F(ControlChannel, ADatagramGetsAtMostEightRepliesAndEightUnknownCommandLines) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient client;
    client.send(daemon.port(), repeated(20, "STATUS\n"));
    int replies = 0;
    while (replies < 20 && client.receive(500ms)) {
        ++replies;
    }
    EXPECT_EQ(replies, 8);
    const std::string capped =
        " src=127.0.0.1 12 STATUS lines ignored, at most 8 replies per datagram\n";
    ASSERT_TRUE(daemon.process().waitForOutput(capped)) << daemon.output();

    client.send(daemon.port(), std::string(2047, '\n'));
    const std::string rest =
        " src=127.0.0.1 2039 more unknown commands in this datagram, not logged\n";
    ASSERT_TRUE(daemon.process().waitForOutput(rest)) << daemon.output();
    EXPECT_EQ(countOf(daemon.output(), " src=127.0.0.1 unknown command (\"\")\n"), 8u);
    EXPECT_EQ(countOf(daemon.log(), " src=127.0.0.1 unknown command (\"\")\n"), 8u);
    // The next datagram has its own allowance.
    client.send(daemon.port(), "STATUS\nSTATUS\n");
    EXPECT_TRUE(client.receive());
    EXPECT_TRUE(client.receive());
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(ControlChannel, TheAllowListServesListedSendersOnly) {
    Daemon daemon(dir_, config("controlchannel.allow = 127.0.0.1\n"), {"*"});
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const int port = daemon.port();
    ASSERT_NE(daemon.output().find(" @ 0.0.0.0:" + std::to_string(port) + " "), std::string::npos)
        << daemon.output();
    UdpClient allowed("127.0.0.1");
    UdpClient refused("127.0.0.2");

    refused.send(port, "STATUS\nSHON");
    EXPECT_FALSE(refused.receive(300ms));
    refused.send(port, "STATUS\nQUIT");
    EXPECT_FALSE(refused.receive(300ms));
    allowed.send(port, "ON\nSTATUS");
    EXPECT_EQ(allowed.receive().value_or(""), "IDLE; zoom: undefined focus: undefined;HELO \n");
    EXPECT_EQ(port_.readUntil("PON\r", 5s), "PON\r");  // no SHON, and still running

    allowed.send(port, "QUIT");
    EXPECT_EQ(daemon.process().wait(), 0);
    const std::string line =
        "src=127.0.0.2 not in controlchannel.allow, its datagrams are dropped\n";
    EXPECT_EQ(countOf(daemon.output(), line), 1u) << daemon.output();  // once a minute
    EXPECT_EQ(countOf(daemon.log(), " " + line), 1u);
    EXPECT_EQ(daemon.output().find("src=127.0.0.2 cmd="), std::string::npos);
}

}  // namespace
}  // namespace qel
