// The daemon as a real process with a model on a pseudo-terminal.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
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

std::size_t entriesOf(const std::string& directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// The lens model on a pseudo-terminal, with a lens memory file of its own.
class DaemonWithModel : public LensModelTest {
protected:
    // Where the Daemon helper puts it.
    std::string lensMemoryPath() const { return dir_.file("lensmemory.cfg"); }

    void writeLensMemory(const std::string& content) const {
        std::ofstream(lensMemoryPath()) << content;
    }
};

TEST_F(DaemonWithModel, CommandsReachThePortAsTheModelsBytes) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    EXPECT_NE(daemon.output().find(": serial init " + port_.path() + " @ 9600 baud, delay = 0ms\n"),
              std::string::npos);
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");

    // "RAW 1" is no pair of hex digits: refused, nothing is sent.
    daemon.send("BRIGHTNESS 50\nSHON\nRAW 0D0a\nRAW 1\nZ++\nSHOFF\nKEYSTONEVERT 1,5\nON");
    EXPECT_EQ(port_.readUntil("PON\r", 5s), "BRT=050\rSHON\r\r\nZ2+\rKV=+1.50\rPON\r");
    EXPECT_TRUE(daemon.process().waitForOutput(
        "- refused command RAW: argument 1 \"1\" is not pairs of hex digits\n"));
    // A relative step leaves the count alone.
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");

    daemon.send("MEMLOAD 7");
    ASSERT_TRUE(
        daemon.process().waitForOutput("- could not load memory slot 7, no position data\n"));
    EXPECT_EQ(port_.readQuiet(100ms), "");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_NE(daemon.log().find(" sending BRT=050\\x0d [42 52 54 3d 30 35 30 0d]\n"),
              std::string::npos);
}

TEST_F(DaemonWithModel, SetDelayLengthensThePauseAfterEachCommand) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("SETDELAY 300\nSHON\nON");
    ASSERT_EQ(port_.readUntil("SHON\r", 5s), "SHON\r");
    const auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(port_.readUntil("PON\r", 5s), "PON\r");
    // Slack for a busy machine: the test may read the first bytes late.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 250ms);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(DaemonWithModel, LensResetShowsBothAxesResettingBeforeTheFocusResetRuns) {
    Daemon daemon(dir_, config("serial.delay = 20\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("LENSRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    EXPECT_EQ(daemon.status(), "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    std::string rest = port_.readUntil("FR\r", 10s);
    EXPECT_EQ(countOf(rest, "Z3-\r"), 49u);
    EXPECT_EQ(rest.substr(rest.size() - 3), "FR\r");
    // No range known yet: the axes stay unreferenced at 0.
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: 0/0 focus: 0/0;HELO \n"),
              "IDLE; zoom: 0/0 focus: 0/0;HELO \n");
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_NE(
        daemon.output().find("- resetting absolute zoom (50 fast steps)\n  zoom reset done.\n"),
        std::string::npos);
}

TEST_F(DaemonWithModel, QuitOrRestartDuringAMoveStopsItAfterTheCurrentStep) {
    writeLensMemory("zoommin = 0\nzoommax = 5000\n");
    for (const std::string stop : {"QUIT", "RESTART"}) {
        SCOPED_TRACE(stop);
        Daemon daemon(dir_, config("serial.delay = 20\nabszoom.lockinmode = 3\n"));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        daemon.send("OVERRIDEZOPOS 0\nZOOMX 100");
        ASSERT_EQ(port_.read(12, 5s), "Z+\rZ+\rZ+\rZ+\r");
        daemon.send(stop);
        if (stop == "QUIT") {
            EXPECT_EQ(daemon.process().wait(), 0);
        } else {
            ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2));
            // New axes: nothing is referenced, nothing moves.
            EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
        }
        const std::string after = port_.readQuiet(200ms);
        EXPECT_LT(countOf(after, "Z+\r"), 10u) << after;
        EXPECT_EQ(after.find("Z-\r"), std::string::npos);  // no lock-in
        if (stop == "RESTART") {
            EXPECT_EQ(daemon.quit(), 0);
        }
        const std::string out = daemon.output();
        EXPECT_NE(out.find("- absolute zoom: moving to position 100/5000 (+100 steps)\n"),
                  std::string::npos);
        EXPECT_EQ(out.find("locking in"), std::string::npos);
    }
}

TEST_F(DaemonWithModel, ALensMemoryThatCannotBeWrittenIsReportedAndTheDaemonGoesOn) {
    // A regular file where a directory belongs: root cannot write there either.
    const std::string path = dir_.write("plain", "") + "/lensmemory.cfg";
    Daemon daemon(dir_, config("lensmemory = " + path + "\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("MEMSAVE 3\nMEMCLEAR\nSHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 5s), "SHON\r");
    const std::string failure = "- could not write to file: " + path + "\n";
    ASSERT_TRUE(daemon.process().waitForOutput(failure));
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");  // no LCU
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(countOf(daemon.output(), failure), 2u);  // complete once the daemon has ended
}

TEST(TwoDaemons, EachKeepsItsOwnLensMemory) {
    struct Box {
        int zoomMax;
        int slot;
        TempDir dir;
        PseudoTerminal port;
        std::unique_ptr<Daemon> daemon;
    };
    Box boxes[] = {{5000, 1, {}, {}, nullptr}, {4000, 2, {}, {}, nullptr}};
    for (auto& box : boxes) {
        box.dir.write("lensmemory.cfg", "zoommax = " + std::to_string(box.zoomMax) + "\n");
        box.daemon = std::make_unique<Daemon>(
            box.dir,
            "definitionfile = " + TestModels::write(box.dir, "qel.ccd", TestModels::lensModel) +
                "\nprojector = LENS\nserial.device = " + box.port.path() + "\n");
        ASSERT_TRUE(box.daemon->started()) << box.daemon->output();
    }
    for (auto& box : boxes) {
        box.daemon->send("OVERRIDEZOPOS 1200\nMEMSAVE " + std::to_string(box.slot));
    }
    for (auto& box : boxes) {
        const std::string status =
            "IDLE; zoom: 1200/" + std::to_string(box.zoomMax) + " focus: undefined;HELO LCU \n";
        EXPECT_EQ(box.daemon->waitForStatus(status), status);
        const std::string file = TempDir::read(box.daemon->lensMemoryPath());
        EXPECT_NE(file.find("mem = " + std::to_string(box.slot) + ":-1;1200,\n"), std::string::npos)
            << file;
        EXPECT_NE(file.find("zoommax = " + std::to_string(box.zoomMax) + "\n"), std::string::npos)
            << file;
        EXPECT_EQ(box.daemon->quit(), 0);
    }
}

TEST_F(DaemonWithModel, RestartsLeaveNoDescriptorsOrThreadsBehind) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string proc = "/proc/" + std::to_string(daemon.process().pid());
    const std::size_t descriptors = entriesOf(proc + "/fd");
    const std::size_t threads = entriesOf(proc + "/task");
    for (int i = 1; i <= 100; ++i) {
        daemon.send("RESTART");
        ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", std::chrono::seconds(10),
                                                   static_cast<std::size_t>(i) + 1))
            << i;
    }
    EXPECT_EQ(daemon.status(), "IDLE; zoom: undefined focus: undefined;HELO \n");
    EXPECT_EQ(entriesOf(proc + "/fd"), descriptors);
    EXPECT_EQ(entriesOf(proc + "/task"), threads);
    EXPECT_EQ(daemon.quit(), 0);
}

// top -H and a debugger tell the daemon's threads apart, across a restart
// as well: each listener, the command queue, the lens motion, the serial
// watcher, the log's writer.
TEST_F(DaemonWithModel, EveryWorkerThreadIsNamedAfterItsWork) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string tasks = "/proc/" + std::to_string(daemon.process().pid()) + "/task";
    const auto workers = [&] {
        std::multiset<std::string> names;
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(task.path() / "comm");
            std::string name;
            std::getline(in, name);
            // A listener's name ends in its socket's number; the main thread
            // (and an emulator's own) go by the program's.
            if (name.rfind("qel-listen#", 0) == 0) {
                name = "qel-listen#";
            }
            if (name.rfind("qel-", 0) == 0) {
                names.insert(name);
            }
        }
        return names;
    };
    const std::multiset<std::string> expected = {"qel-lens", "qel-listen#", "qel-log",
                                                 "qel-queue", "qel-serial", "qel-watch"};
    EXPECT_EQ(workers(), expected);
    daemon.send("RESTART");
    ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", std::chrono::seconds(10), 2));
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: undefined focus: undefined;HELO \n"),
              "IDLE; zoom: undefined focus: undefined;HELO \n");
    EXPECT_EQ(workers(), expected);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(DaemonWithModel, SigtermDuringALongResetStopsAtTheNextStepAndDropsTheQueue) {
    const std::string memory =
        "focusmax = 3000\nfocusmin = 0\nmem = 1:300;1200,\nzoommax = 8000\nzoommin = 0\n";
    writeLensMemory(memory);
    Daemon daemon(dir_, config("serial.delay = 20\nabszoom.resetsteps = 400\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("LENSRESET\nMEMSAVE 2\nMEMCLEAR\nSHON");
    ASSERT_EQ(port_.read(12, 5s), "Z3-\rZ3-\rZ3-\r");
    ASSERT_EQ(kill(daemon.process().pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.process().wait(), 0);

    // At most the step under way and the one that was already counted; no
    // focus reset and none of the waiting commands.
    const std::string after = port_.readQuiet(200ms);
    EXPECT_LT(countOf(after, "Z3-\r"), 50u) << after;
    EXPECT_EQ(after.find("FR\r"), std::string::npos) << after;
    EXPECT_EQ(after.find("SHON\r"), std::string::npos) << after;
    std::ifstream file(lensMemoryPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), memory);

    const std::string output = daemon.output();
    EXPECT_NE(output.find("  zoom reset stopped.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nQEL stopping on SIGTERM, 3 waiting commands dropped\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("executing cmd: MEMSAVE"), std::string::npos) << output;
    const std::string log = daemon.log();
    EXPECT_EQ(log.substr(log.find(' ') + 1, log.find('\n') - log.find(' ') - 1),
              "-- QEL logging end --");
}

TEST_F(DaemonWithModel, SighupTakesANewProjectorName) {
    Daemon daemon(dir_, config("projector = NOT-THIS-ONE\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    dir_.write("qel.cfg", "logfile = " + daemon.logPath() +
                              "\nlensmemory = " + daemon.lensMemoryPath() +
                              "\ncontrolchannel = 127.0.0.1:" + std::to_string(daemon.port()) +
                              "\n" + config());
    ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
    // Asked only once the new listener is bound: a request sent in between is lost.
    ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2)) << daemon.output();
    EXPECT_EQ(daemon.waitForStatus("IDLE; zoom: undefined focus: undefined;HELO \n"),
              "IDLE; zoom: undefined focus: undefined;HELO \n")
        << daemon.output();
    daemon.send("SHON");
    EXPECT_EQ(port_.readUntil("SHON\r", 5s), "SHON\r");
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(DaemonWithModel, LeftoverTemporariesOfTheLensMemoryAreRemovedAtStart) {
    const std::string memory = "mem = 4:10;20,\n";
    writeLensMemory(memory);
    const std::string path = lensMemoryPath();
    for (const char* suffix : {".tmp-Ab12Cd", ".tmp-zz99ZZ"}) {
        std::ofstream(path + suffix) << "mem = 9:9;9";
    }
    std::ofstream(path + ".backup") << "an operator's copy";
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    EXPECT_NE(daemon.output().find("[LENSMEM] removed 2 leftover temporary files\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-Ab12Cd"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp-zz99ZZ"));
    EXPECT_TRUE(std::filesystem::exists(path + ".backup"));
    daemon.send("MEMLOAD 4");
    EXPECT_TRUE(daemon.process().waitForOutput("- loading memory slot 4: zoom=20 focus=10\n"));
    EXPECT_EQ(daemon.quit(), 0);
}

// A lens memory path that is a link (to a file kept elsewhere) is written
// through it: the target is replaced, the link stays.
TEST_F(DaemonWithModel, ALensMemoryBehindALinkIsWrittenThroughIt) {
    TempDir elsewhere;
    const std::string target = elsewhere.write("lensmemory.cfg", "mem = 4:10;20,\n");
    const std::string link = dir_.file("lensmemory-link.cfg");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Daemon daemon(dir_, config("lensmemory = " + link + "\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("MEMCLEAR\nMEMLOAD 4");
    EXPECT_TRUE(
        daemon.process().waitForOutput("- could not load memory slot 4, no position data\n"));
    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    const std::string written = TempDir::read(target);
    EXPECT_NE(written.find("\nmem = \n"), std::string::npos) << written;
    EXPECT_EQ(entriesOf(elsewhere.path()), 1u);  // no temporary left beside it
}

}  // namespace
}  // namespace qel
