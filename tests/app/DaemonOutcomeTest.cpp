// Tagged command lines against the real daemon on a pseudo-terminal: each
// gets exactly one answer, in the order of its datagram, when what became
// of it is known.

#include <gtest/gtest.h>

#include <termios.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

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

class Outcomes : public LensModelTest {
protected:
    // The next count answers, fewer when they stop coming.
    std::vector<std::string> answers(std::size_t count,
                                     std::chrono::milliseconds patience = 5s) const {
        std::vector<std::string> got;
        while (got.size() < count) {
            const auto reply = client_.receive(patience);
            if (!reply) {
                break;
            }
            got.push_back(*reply);
        }
        return got;
    }

    UdpClient client_;
};

TEST_F(Outcomes, EveryTaggedLineOfADatagramIsAnsweredOnceInItsOrder) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    // Answers that are known at once (an unknown command, the status) wait
    // for those before them, which the queue thread gives.
    client_.send(daemon.port(),
                 "@a1 BRIGHTNESS 5\n"
                 "@b-2 BRIGHTNESS abc\n"
                 "@c_3 NOSUCH 1\n"
                 "@d MEMLOAD 7\n"
                 "@e STATUS\n"
                 "SHON\n"
                 "@f CLEARFLAGS\n"
                 "@g ZOCALEND\n"
                 "@h OFF\n"
                 "@i SETDELAY 20000\n"
                 "@j MEMLOAD\n"
                 "@k ZOOM 1x\n"
                 "@12345678901234567 SHON\n"
                 "@bad! SHON\n"
                 "@l\n"
                 "@m \n"
                 "@n ON\n");
    const std::vector<std::string> expected = {
        "@a1 ok",
        "@b-2 refused: refused command BRIGHTNESS: argument 1 \"abc\" is not an integer",
        "@c_3 refused: unknown command (\"NOSUCH 1\")",
        "@d refused: could not load memory slot 7, no position data",
        "@e IDLE; zoom: undefined focus: undefined;HELO \n",
        "@f ok",
        "@g refused: zoom calibration end refused: position undefined",
        "@h refused: refused command OFF: the projector model has no such command",
        "@i refused: SETDELAY: value 20000 out of range 0..10000",
        "@j refused: refused command MEMLOAD: argument 1 is missing",
        "@k refused: refused command ZOOM: argument 1 \"1x\" is not an integer",
        "@m refused: unknown command (\"\")",
        "@n ok",
    };
    EXPECT_EQ(answers(expected.size() + 1, 500ms), expected);
    // The bytes of the commands carried out, and nothing of the refused ones.
    EXPECT_EQ(port_.readQuiet(200ms), "BRT=005\rSHON\rPON\r");
    // A malformed tag is an unknown command, logged as before.
    const std::string log = daemon.log();
    EXPECT_NE(log.find("unknown command (\"@12345678901234567 SHON\")"), std::string::npos);
    EXPECT_NE(log.find("unknown command (\"@bad! SHON\")"), std::string::npos);
    EXPECT_NE(log.find("unknown command (\"@l\")"), std::string::npos);
    // Untagged, a command the model lacks or a missing argument stay silent.
    daemon.send("OFF\nMEMLOAD");
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;\n");
    EXPECT_EQ(countOf(daemon.log(), "refused command OFF"), 1u);
    EXPECT_EQ(countOf(daemon.log(), "refused command MEMLOAD"), 1u);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Outcomes, OkComesOnlyOnceTheBytesAreOnTheLine) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOOFF), 0);  // the line takes no more bytes
    client_.send(daemon.port(), "@s SHON");
    EXPECT_EQ(answers(1, 300ms), std::vector<std::string>{});  // not yet: not written
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOON), 0);
    EXPECT_EQ(answers(1), std::vector<std::string>{"@s ok"});
    EXPECT_EQ(port_.read(5, 1s), "SHON\r");
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Outcomes, AStalledLineFailsTheCommandWithTheLogsText) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOOFF), 0);
    client_.send(daemon.port(), "@s SHON");
    const std::string reason = "write stalled on " + port_.path() + ": dropped SHON\\x0d";
    EXPECT_EQ(answers(1), std::vector<std::string>{"@s failed: " + reason});
    EXPECT_NE(daemon.log().find(reason), std::string::npos);
    ASSERT_EQ(tcflow(port_.slaveFd(), TCOON), 0);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Outcomes, AWriteThatFailsAndAFullQueueAreTold) {
    {
        Daemon daemon(dir_, TestModels::lensConfig(dir_, "/dev/full"));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        client_.send(daemon.port(), "@f ON");
        EXPECT_EQ(answers(1), std::vector<std::string>{"@f failed: could not send PON\\x0d "
                                                       "[50 4f 4e 0d]: " +
                                                       std::string(std::strerror(ENOSPC))});
        EXPECT_EQ(daemon.quit(), 0);
    }
    // A reset of minutes holds the queue thread; the test ends the daemon.
    Daemon daemon(dir_, config("serial.delay = 5\nabszoom.resetsteps = 10000\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("LENSRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    std::string many;
    for (int i = 0; i < 400; ++i) {
        many += "SHON\n";
    }
    for (int i = 0; i < 3; ++i) {
        daemon.send(many);
    }
    ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] - queue full, dropped command SHON\n"));
    client_.send(daemon.port(), "@q SHON");
    EXPECT_EQ(answers(1), std::vector<std::string>{"@q dropped: queue full, dropped command SHON"});
}

TEST_F(Outcomes, AnUnpluggedLineDropsTheCommand) {
    const std::string missing = dir_.file("no-such-adapter");
    Daemon daemon(dir_, TestModels::lensConfig(dir_, missing));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    client_.send(daemon.port(), "@x SHON\n@y MEMSAVE 2\n@z RAW 0D");
    EXPECT_EQ(answers(3), (std::vector<std::string>{
                              "@x dropped: dropped command SHON: serial device offline",
                              "@y ok",  // the lens memory needs no line
                              "@z dropped: dropped command RAW (0D): serial device offline",
                          }));
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Outcomes, TheLensMemoryAnswersOnceWrittenAndAMoveOnceAtItsTarget) {
    std::ofstream(dir_.file("lensmemory.cfg")) << "zoommin = 0\nzoommax = 400\n";
    Daemon daemon(dir_, config("serial.delay = 2\nabszoom.resetsteps = 3\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    client_.send(daemon.port(), "@r ZOOMX 200");
    // A reset, then 200 steps of a move that takes a while: the answer
    // comes once the last step's bytes were written, not before.
    std::string expected = "Z3-\rZ3-\rZ3-\r";
    for (int i = 0; i < 200; ++i) {
        expected += "Z+\r";
    }
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    EXPECT_EQ(daemon.status().substr(0, 5), "BUSY;");
    EXPECT_EQ(answers(1, 10s), std::vector<std::string>{"@r ok"});
    EXPECT_EQ(port_.read(expected.size() - 4, 20ms), expected.substr(4));
    EXPECT_EQ(daemon.status(), "IDLE; zoom: 200/400 focus: undefined;HELO \n");

    client_.send(daemon.port(), "@w MEMSAVE 1");
    EXPECT_EQ(answers(1), std::vector<std::string>{"@w ok"});
    std::ifstream file(daemon.lensMemoryPath());
    const std::string written((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(written.find("mem = 1:-1;200,"), std::string::npos) << written;

    // A move that a later target cuts short is dropped, the later one ok.
    client_.send(daemon.port(), "@p ZOOMX 0\n@q ZOOMX 300");
    const std::vector<std::string> got = answers(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(
        got[0].rfind("@p dropped: absolute zoom: move to position 0 cut short, at position ", 0),
        0u)
        << got[0];
    EXPECT_EQ(got[1], "@q ok");
    EXPECT_EQ(daemon.status(), "IDLE; zoom: 300/400 focus: undefined;HELO LCU \n");

    // Back to the slot: a reset, then the move; ok once the zoom is there.
    client_.send(daemon.port(), "@l MEMLOAD 1");
    EXPECT_EQ(answers(1, 10s), std::vector<std::string>{"@l ok"});
    EXPECT_EQ(daemon.status(), "IDLE; zoom: 200/400 focus: 0/0;HELO LCU \n");
    port_.readQuiet(100ms);
    EXPECT_EQ(daemon.quit(), 0);
}

// While a restart waits for a long reset, every command is dropped with the
// queue's text; the restart itself is answered ok as it starts, and the
// tagged lines after it in its datagram are dropped.
TEST_F(Outcomes, AStopWaitingDropsWhatComesAfterItAndIsItselfAnsweredOk) {
    Daemon daemon(dir_, config("serial.delay = 5\nabszoom.resetsteps = 100\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    client_.send(daemon.port(), "@z LENSRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    client_.send(daemon.port(), "@r RESTART\n@a SHON\nSHON\n@b ZOOM 5");
    UdpClient other;
    other.send(daemon.port(), "@c SHON\n@d STATUS");
    EXPECT_EQ(other.receive(), "@c dropped: dropped command SHON: restart pending");
    EXPECT_EQ(other.receive(), "@d BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    EXPECT_EQ(answers(4, 10s), (std::vector<std::string>{
                                   "@z ok",
                                   "@r ok",
                                   "@a dropped: dropped command SHON: restart pending",
                                   "@b dropped: dropped command ZOOM (5): restart pending",
                               }));
    ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 30s, 2));
    client_.send(daemon.port(), "@q QUIT");
    EXPECT_EQ(answers(1), std::vector<std::string>{"@q ok"});
    EXPECT_EQ(daemon.process().wait(), 0);
}

// The whole state goes in one datagram. The widest 1000 slots that the
// daemon keeps fit; the many more that an older daemon kept, and that a
// lens memory file still loads, do not: the asker is told so, tagged or
// not, instead of getting nothing, and the log takes these lines as it
// takes other refused input.
TEST_F(Outcomes, AStateBeyondOneDatagramIsRefusedWithItsSize) {
    const std::string widest = ":2147483647;2147483647,";
    for (const int slots : {1000, 1300}) {
        TempDir dir;
        PseudoTerminal port;
        std::string memory = "mem = ";
        for (int i = 0; i < slots; ++i) {
            memory += std::to_string(INT_MIN + i) + widest;
        }
        dir.write("lensmemory.cfg", memory + "\n");
        Daemon daemon(dir, TestModels::lensConfig(dir, port.path()));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        client_.send(daemon.port(), "@s STATE");
        const auto tagged = client_.receive();
        client_.send(daemon.port(), "STATE");
        const auto untagged = client_.receive();
        ASSERT_TRUE(tagged && untagged) << slots;
        if (slots == 1000) {
            ASSERT_EQ(tagged->rfind("@s {\"version\":", 0), 0u) << tagged->substr(0, 80);
            EXPECT_EQ(*untagged, tagged->substr(3));
            EXPECT_EQ(countOf(*untagged, "{\"zoom\":2147483647,\"focus\":2147483647}"), 1000u);
            EXPECT_EQ(untagged->substr(untagged->size() - 3), "}}\n");
            std::printf("the state of 1000 slots: %zu bytes\n", untagged->size());
            EXPECT_EQ(daemon.quit(), 0);
            continue;
        }
        const std::regex refused(
            "@s refused: state of ([0-9]+) bytes is over the datagram limit "
            "of 65507");
        std::smatch size;
        ASSERT_TRUE(std::regex_match(*tagged, size, refused)) << tagged->substr(0, 80);
        const unsigned long bytes = std::stoul(size[1]);
        EXPECT_GT(bytes, 65507u);
        EXPECT_GT(bytes, static_cast<unsigned long>(slots) * 52);
        const std::string reason =
            "state of " + std::to_string(bytes - 3) + " bytes is over the datagram limit of 65507";
        EXPECT_EQ(*untagged, "refused: " + reason);
        EXPECT_TRUE(daemon.process().waitForOutput("src=127.0.0.1 " + reason + "\n"));

        // A flood of them keeps within the limit on refusal lines.
        std::string eight;
        for (int i = 0; i < 8; ++i) {
            eight += "STATE\n";
        }
        for (int datagram = 0; datagram < 5; ++datagram) {
            client_.send(daemon.port(), eight);
            EXPECT_EQ(answers(8), std::vector<std::string>(8, "refused: " + reason));
        }
        EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
        EXPECT_EQ(daemon.quit(), 0);
        const std::string log = daemon.log();
        EXPECT_GE(countOf(log, " bytes is over the datagram limit of 65507\n"), 2u);
        // 42 lines within a second or two: at most 5 of each.
        EXPECT_LE(countOf(log, " bytes is over the datagram limit of 65507\n"), 10u) << log;
        EXPECT_NE(log.find("more lines about refused input not logged"), std::string::npos);
    }
}

}  // namespace
}  // namespace qel
