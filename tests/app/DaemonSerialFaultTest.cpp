// The daemon as a real process whose port goes away, fails or stalls: a
// pseudo-terminal reached through a stable link, as under /dev/serial/by-id.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "Daemon.h"
#include "LensModelTest.h"
#include "PseudoTerminal.h"
#include "TestModels.h"
#include "TextCount.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::countOf;
using test::Daemon;
using test::LensModelTest;
using test::PseudoTerminal;
using test::TestModels;

// The log's lines from the newest back to the first that holds the text.
std::string newerThan(const std::string& log, const std::string& text) {
    const auto at = log.find(text);
    return at == std::string::npos ? log : log.substr(0, at);
}

class DaemonSerialFault : public LensModelTest {
protected:
    void SetUp() override {
        // Where the Daemon helper puts the lens memory.
        std::ofstream(dir_.file("lensmemory.cfg")) << "zoommin = 0\nzoommax = 5000\n";
        relink(port_.path());
    }

    // Points the link at the device in one step, as udev does.
    void relink(const std::string& device) const {
        const std::string fresh = link_ + ".new";
        ASSERT_EQ(::symlink(device.c_str(), fresh.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(::rename(fresh.c_str(), link_.c_str()), 0) << std::strerror(errno);
    }

    // The port through the link, or another device, in place of the port.
    std::string config(const std::string& device, const std::string& more = "") const {
        return "definitionfile = " + TestModels::write(dir_, "qel.ccd", TestModels::lensModel) +
               "\nprojector = LENS\nserial.device = " + device + "\nabszoom.resetsteps = 3\n" +
               more;
    }

    const std::string link_ = dir_.file("by-id-projector");
};

TEST_F(DaemonSerialFault, AnUnpluggedPortIsReportedDropsCommandsAndComesBackAtItsLink) {
    Daemon daemon(dir_, config(link_));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("OVERRIDEZOPOS 100");
    ASSERT_EQ(daemon.waitForStatus("IDLE; zoom: 100/5000 focus: undefined;HELO \n"),
              "IDLE; zoom: 100/5000 focus: undefined;HELO \n");

    // Unplugged while idle: noticed without a command, the count forgotten.
    port_.hangUp();
    const std::string offline = "IDLE; zoom: undefined focus: undefined;HELO OFFLINE \n";
    EXPECT_EQ(daemon.waitForStatus(offline), offline);
    const std::string lost = "[RS232] serial device lost: " + link_ + ": hung up\n";
    ASSERT_TRUE(daemon.process().waitForOutput(lost));

    // Every command that would reach the port is dropped, one line each;
    // those that only change the daemon's own state still work.
    daemon.send("SHON\nZOOMX 200\nRAW 0D0A\nSETZORSTSTEPS 2\nBRIGHTNESS 50");
    ASSERT_TRUE(daemon.process().waitForOutput(
        "- dropped command BRIGHTNESS (50): serial device offline\n"))
        << daemon.output();
    const std::string output = daemon.output();
    for (const char* dropped : {"SHON", "ZOOMX (200)", "RAW (0D0A)"}) {
        EXPECT_EQ(countOf(output, std::string("- dropped command ") + dropped +
                                      ": serial device offline\n"),
                  1u)
            << dropped;
    }
    EXPECT_EQ(countOf(output, "- dropped command SETZORSTSTEPS"), 0u);
    daemon.send("CLEARFLAGS");
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: undefined focus: undefined;OFFLINE \n"),
              "IDLE; zoom: undefined focus: undefined;OFFLINE \n");

    // Plugged back in under another device name, the link moved to it.
    PseudoTerminal replugged;
    relink(replugged.path());
    ASSERT_TRUE(daemon.process().waitForOutput("[RS232] serial device back: " + link_ + "\n"));
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: undefined focus: undefined;\n"),
              "IDLE; zoom: undefined focus: undefined;\n");
    daemon.send("SHON");
    EXPECT_EQ(replugged.readUntil("SHON\r", 5s), "SHON\r");
    // The next absolute command resets the axis first, as after a start,
    // with the reset step count set while the device was away.
    daemon.send("ZOOMX 2");
    EXPECT_EQ(replugged.readUntil("Z+\rZ+\r", 5s), "Z3-\rZ3-\rZ+\rZ+\r");
    EXPECT_EQ(daemon.quit(), 0);

    EXPECT_EQ(countOf(daemon.output(), lost), 1u);
    // Nothing was sent, or said to be, while the device was away.
    const std::string log = daemon.log();
    const std::string whileAway =
        newerThan(log.substr(log.find("serial device back: ")), "serial device lost: ");
    EXPECT_EQ(countOf(whileAway, " sending "), 0u) << whileAway;
}

// An adapter that is not there at the start, at a RESTART or at a SIGHUP
// leaves the daemon running offline, answering STATUS, and looking for it
// every second as for one unplugged later.
TEST_F(DaemonSerialFault, AMissingAdapterAtAStartOrRestartLeavesTheDaemonOffline) {
    ASSERT_EQ(::unlink(link_.c_str()), 0);
    Daemon daemon(dir_, config(link_));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string missing =
        "[RS232] serial device missing: " + link_ + ": " + std::strerror(ENOENT) + "\n";
    EXPECT_NE(daemon.output().find(missing), std::string::npos) << daemon.output();
    const std::string offline = "IDLE; zoom: undefined focus: undefined;HELO OFFLINE \n";
    EXPECT_EQ(daemon.status(), offline);
    const std::string back = "[RS232] serial device back: " + link_ + "\n";

    for (int restart = 0; restart < 2; ++restart) {
        PseudoTerminal plugged;
        relink(plugged.path());
        ASSERT_TRUE(daemon.process().waitForOutput(back, 10s, restart + 1)) << daemon.output();
        daemon.send("SHON");
        EXPECT_EQ(plugged.readUntil("SHON\r", 5s), "SHON\r");

        // Unplugged, then the restart: as a RESTART, as a SIGHUP.
        ASSERT_EQ(::unlink(link_.c_str()), 0);
        plugged.hangUp();
        if (restart == 0) {
            daemon.send("RESTART");
        } else {
            ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
        }
        ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, restart + 2))
            << daemon.output();
        EXPECT_EQ(daemon.waitForStatus(offline), offline);
        EXPECT_TRUE(daemon.process().waitForOutput(missing, 10s, restart + 2));
    }
    relink(port_.path());
    ASSERT_TRUE(daemon.process().waitForOutput(back, 10s, 3)) << daemon.output();
    daemon.send("ON");
    EXPECT_EQ(port_.readUntil("PON\r", 5s), "PON\r");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(countOf(daemon.output(), missing), 3u);
    EXPECT_EQ(countOf(daemon.output(), "ERROR"), 0u);
}

TEST_F(DaemonSerialFault, AnUnplugDuringAMoveEndsItAndTheDaemonGoesOn) {
    Daemon daemon(dir_, config(link_, "serial.delay = 20\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("OVERRIDEZOPOS 0\nZOOMX 1000");
    ASSERT_EQ(port_.read(9, 5s), "Z+\rZ+\rZ+\r");
    port_.hangUp();
    const std::string offline = "IDLE; zoom: undefined focus: undefined;HELO OFFLINE \n";
    EXPECT_EQ(daemon.waitForStatus(offline), offline);
    // The lens clock goes on ticking without trying the lost port per step.
    std::this_thread::sleep_for(200ms);
    const std::string log = daemon.log();
    EXPECT_EQ(countOf(newerThan(log, "serial device lost: "), "sending"), 0u) << log;
    EXPECT_EQ(countOf(log, "moving to position 1000/5000"), 1u);
    EXPECT_EQ(countOf(daemon.output(), "- dropped command"), 0u);
    EXPECT_EQ(daemon.status(), offline);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(DaemonSerialFault, AStalledPortDropsTheCommandAndTheDaemonStaysResponsive) {
    Daemon daemon(dir_, config(link_));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOOFF), 0);  // the port takes no more bytes
    daemon.send("SHON");
    // Answered while the command thread waits for the port.
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
    ASSERT_TRUE(daemon.process().waitForOutput("[RS232] write stalled on " + link_ +
                                               ": dropped SHON\\x0d\n"));
    daemon.send("ON");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.quit(), 0);  // the stalled "ON" ahead of it ends at its deadline
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(countOf(daemon.log(), " sending "), 0u);
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOON), 0);
    EXPECT_EQ(port_.readQuiet(100ms), "");  // nothing left queued to go out later
}

TEST_F(DaemonSerialFault, AWriteThatFailsWithTheDeviceThereIsReportedEachTime) {
    ASSERT_EQ(::access("/dev/full", W_OK), 0);
    Daemon daemon(dir_, config("/dev/full"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("SHON\nON");
    const std::string failure = std::string(": ") + std::strerror(ENOSPC) + "\n";
    ASSERT_TRUE(
        daemon.process().waitForOutput("[RS232] could not send PON\\x0d [50 4f 4e 0d]" + failure));
    EXPECT_NE(daemon.output().find("[RS232] could not send SHON\\x0d [53 48 4f 4e 0d]" + failure),
              std::string::npos);
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(countOf(daemon.log(), " sending "), 0u);
}

}  // namespace
}  // namespace qel
