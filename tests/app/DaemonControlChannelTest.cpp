// The control channel of the real daemon under load and hostile input, with
// the lens model on a pseudo-terminal.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iterator>
#include <string>

#include "Daemon.h"
#include "LensModelTest.h"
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
using test::LensModelTest;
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

class ControlChannel : public LensModelTest {};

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

// While a stop waits for the command before it, the channel stays open:
// STATUS is answered, and every other command is dropped with a line, since
// it could never run; the rest of the stop's own datagram is dropped
// silently. However the restart was asked for, it gets the stop's count line.
TEST_F(ControlChannel, TheChannelStaysOpenWhileAStopWaits) {
    for (const std::string stop : {"RESTART", "SIGHUP", "QUIT"}) {
        TempDir dir;
        PseudoTerminal port;
        Daemon daemon(dir, TestModels::lensConfig(dir, port.path(),
                                                  "serial.delay = 5\nabszoom.resetsteps = 300\n"));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        daemon.send("LENSRESET");
        ASSERT_EQ(port.read(4, 5s), "Z3-\r");
        if (stop == "SIGHUP") {
            ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
            ASSERT_TRUE(daemon.process().waitForOutput("SIGHUP: restart requested\n"));
        } else {
            daemon.send(stop + "\nBRIGHTNESS 5");
        }
        const std::string busy = "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n";
        EXPECT_EQ(daemon.status(), busy) << stop;
        daemon.send("SHON\nCLEARFLAGS");
        EXPECT_EQ(daemon.status(), busy) << stop;  // HELO stays: CLEARFLAGS was dropped too
        const std::string reason = stop == "QUIT" ? ": quit pending\n" : ": restart pending\n";
        for (const std::string command : {"SHON", "CLEARFLAGS"}) {
            const std::string line = "- dropped command " + command + reason;
            ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] " + line)) << daemon.output();
            EXPECT_EQ(countOf(daemon.log(), " " + line), 1u) << stop;
        }
        if (stop == "QUIT") {
            EXPECT_EQ(daemon.process().wait(), 0);
        } else {
            ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 30s, 2)) << stop;
            EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
            const std::string restarting =
                "QEL restarting on " + stop + ", 0 waiting commands dropped\n";
            EXPECT_EQ(countOf(daemon.output(), restarting), 1u) << daemon.output();
            EXPECT_EQ(countOf(daemon.log(), " " + restarting), 1u);
            EXPECT_EQ(daemon.quit(), 0);
        }
        // Only the reset went out: nothing that came behind the stop.
        EXPECT_EQ(port.readQuiet(300ms), repeated(299, "Z3-\r") + "FR\r") << stop;
        EXPECT_EQ(countOf(daemon.log(), "cmd=SHON"), 0u);
        EXPECT_EQ(countOf(daemon.output(), "BRIGHTNESS"), 0u);
    }
}

// Only whole lines of an oversized datagram are carried out: the line the
// limit cuts would be another command ("BRIGHTNESS 100" cut to "BRIGHTNESS 1").
TEST_F(ControlChannel, AnOversizedDatagramLosesTheLineItsLimitCutsAndSaysSo) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string whole = "SHON" + std::string(2031, ' ') + "\n";
    daemon.send(whole + "BRIGHTNESS 100");  // 2050 bytes
    daemon.send("BRIGHTNESS 99");
    EXPECT_EQ(port_.readUntil("BRT=099\r", 5s), "SHON\rBRT=099\r");
    EXPECT_EQ(daemon.quit(), 0);
    const std::string line =
        "src=127.0.0.1 datagram of 2050 bytes, over 2048: its lines from byte 2037 on dropped\n";
    EXPECT_EQ(countOf(daemon.output(), "] " + line), 1u) << daemon.output();
    EXPECT_EQ(countOf(daemon.log(), " " + line), 1u);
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

// A datagram gets at most eight replies; the lines about what is refused
// (STATUS lines beyond them, unknown commands) are at most five a second in
// all, and the rest are counted.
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
    // The next datagram has its own allowance of replies.
    client.send(daemon.port(), "STATUS\nSTATUS\n");
    EXPECT_TRUE(client.receive());
    EXPECT_TRUE(client.receive());
    EXPECT_EQ(daemon.quit(), 0);
    // Eight unknown lines and one count line of the datagram were due: the
    // first four (five or more when a new second began meanwhile) logged,
    // the rest counted.
    const std::string unknown = " src=127.0.0.1 unknown command (\"\")\n";
    const std::string rest =
        " src=127.0.0.1 2039 more unknown commands in this datagram, not logged\n";
    const std::size_t logged = countOf(daemon.log(), unknown) + countOf(daemon.log(), rest);
    EXPECT_GE(logged, 4u);
    ASSERT_LT(logged, 9u);
    EXPECT_EQ(countOf(daemon.output(), unknown) + countOf(daemon.output(), rest), logged);
    const std::string summary = "- " + std::to_string(9 - logged) +
                                " more lines about refused input not logged (at most 5 a second)\n";
    EXPECT_EQ(countOf(daemon.log(), " " + summary), 1u) << daemon.log();
    EXPECT_EQ(countOf(daemon.output(), "[log] " + summary), 1u);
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

// 3,000 refused senders in a burst take a few lines of the log, and one line
// counts the others: the lines before the burst are still there.
TEST_F(ControlChannel, AFloodOfRefusedSendersCannotPushTheLogOut) {
    Daemon daemon(dir_, config("controlchannel.allow = 127.0.0.1\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient allowed;
    allowed.send(daemon.port(), "SHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 5s), "SHON\r");

    const auto start = std::chrono::steady_clock::now();
    constexpr int senders = 3000;
    for (int i = 0; i < senders; ++i) {
        UdpClient(("127.1." + std::to_string(i / 250) + ".") + std::to_string(i % 250 + 1))
            .send(daemon.port(), "SHON");
        // Taken in order: the reply says that every datagram before it was,
        // none lost to a full receive buffer.
        if (i % 100 == 99) {
            allowed.send(daemon.port(), "STATUS");
            ASSERT_TRUE(allowed.receive()) << i;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    allowed.send(daemon.port(), "ON");
    EXPECT_EQ(port_.readUntil("PON\r", 5s), "PON\r");  // no SHON of the refused
    EXPECT_EQ(daemon.quit(), 0);

    const std::string log = daemon.log();
    const std::string refused = " not in controlchannel.allow, its datagrams are dropped\n";
    const std::size_t logged = countOf(log, refused);
    EXPECT_GE(logged, 5u);
    EXPECT_LE(logged, static_cast<std::size_t>(5 * (seconds + 2)));
    EXPECT_EQ(countOf(daemon.output(), refused), logged);
    const std::string summary = "- " + std::to_string(senders - logged) +
                                " more lines about refused input not logged (at most 5 a second)\n";
    EXPECT_EQ(countOf(log, " " + summary), 1u) << log;
    EXPECT_EQ(countOf(daemon.output(), "[log] " + summary), 1u);
    for (const char* kept : {" -- QEL logging start --\n", " src=127.0.0.1 cmd=SHON\n",
                             " src=127.0.0.1 cmd=ON\n", " -- QEL logging end --\n"}) {
        EXPECT_EQ(countOf(log, kept), 1u) << kept << log;
    }
}

}  // namespace
}  // namespace qel
