// WATCH against the real daemon on a pseudo-terminal: the status line
// pushed on change, at most one a watcher per interval with the newest
// winning, the lease, the limit on watchers, no wake-up while idle, and
// watchers kept across a restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "LensModelTest.h"
#include "TextCount.h"
#include "UdpClient.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::countOf;
using test::Daemon;
using test::LensModelTest;
using test::UdpClient;

const std::string idle = "IDLE; zoom: undefined focus: undefined;HELO \n";

class Watch : public LensModelTest {
protected:
    void SetUp() override {
        std::ofstream(dir_.file("lensmemory.cfg")) << "zoommin = 0\nzoommax = 400\n";
    }

    std::string config(const std::string& more = "") const {
        return LensModelTest::config("abszoom.resetsteps = 3\n" + more);
    }

    // The voluntary context switches of the daemon's thread of that name.
    static long switches(int pid, const std::string& thread) {
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != thread) {
                continue;
            }
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    return std::stol(line.substr(line.find(':') + 1));
                }
            }
        }
        return -1;
    }
};

TEST_F(Watch, AChangeIsPushedSoonAfterTheBytesThatCausedIt) {
    Daemon daemon(dir_, config("serial.delay = 5\nabszoom.resetsteps = 20\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient watcher;
    watcher.send(daemon.port(), "@w WATCH");
    EXPECT_EQ(watcher.receive(), "@w ok");
    EXPECT_EQ(watcher.receive(), idle);  // at once
    std::this_thread::sleep_for(50ms);   // beyond the interval after that line

    daemon.send("ZOOMRESET");
    ASSERT_EQ(port_.read(4, 5s), "Z3-\r");
    const auto bytes = Clock::now();
    const auto pushed = watcher.receive(1s);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - bytes).count();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, "BUSY; zoom: resetting>0 focus: undefined;HELO \n");
    // The reset shows before its first byte goes out: the push may come first.
    std::printf("pushed %.2f ms after the first byte on the line was read\n", took);
    // Its end comes too, and then nothing while nothing changes.
    EXPECT_EQ(watcher.receive(), "IDLE; zoom: 0/400 focus: undefined;HELO \n");
    EXPECT_EQ(watcher.receive(200ms), std::nullopt);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Watch, AMoveIsPushedAtMostOnceAnIntervalAndTheLastLineIsItsEnd) {
    Daemon daemon(dir_, config("serial.delay = 1\n"));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient client;
    client.send(daemon.port(), "@z ZOOMX 0");
    ASSERT_EQ(client.receive(), "@z ok");
    UdpClient watcher;
    watcher.send(daemon.port(), "WATCH 10");
    ASSERT_EQ(watcher.receive(), "IDLE; zoom: 0/400 focus: undefined;HELO \n");

    const auto start = Clock::now();
    client.send(daemon.port(), "@z ZOOMX 400");
    ASSERT_EQ(client.receive(10s), "@z ok");
    const auto moved = Clock::now() - start;
    std::vector<std::string> lines;
    while (const auto line = watcher.receive(300ms)) {
        lines.push_back(*line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "IDLE; zoom: 400/400 focus: undefined;HELO \n");  // the newest won
    // 400 steps of changes, yet no more than one line per 20 ms, and a last one.
    EXPECT_LE(lines.size(), static_cast<std::size_t>(moved / 20ms) + 2) << lines.size();
    EXPECT_GE(lines.size(), 2u);
    std::printf("%zu lines pushed over a move of %lld ms\n", lines.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(moved).count()));
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Watch, TheLeaseEndsUnwatchEndsItAndBadArgumentsAreRefused) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    UdpClient brief;
    UdpClient leaving;
    brief.send(daemon.port(), "WATCH 1");
    ASSERT_EQ(brief.receive(), idle);
    leaving.send(daemon.port(), "WATCH\n@u UNWATCH");
    ASSERT_EQ(leaving.receive(), idle);
    ASSERT_EQ(leaving.receive(), "@u ok");
    std::this_thread::sleep_for(1100ms);
    daemon.send("CLEARFLAGS");
    EXPECT_EQ(brief.receive(300ms), std::nullopt);
    EXPECT_EQ(leaving.receive(100ms), std::nullopt);

    UdpClient client;
    client.send(daemon.port(), "@a WATCH 0\n@b WATCH 3601\n@c WATCH x\nWATCH 99999");
    EXPECT_EQ(client.receive(), "@a refused: WATCH: value 0 out of range 1..3600");
    EXPECT_EQ(client.receive(), "@b refused: WATCH: value 3601 out of range 1..3600");
    EXPECT_EQ(client.receive(),
              "@c refused: refused command WATCH: argument 1 \"x\" is not an integer");
    EXPECT_EQ(client.receive(200ms), std::nullopt);  // untagged: a line in the log only
    EXPECT_NE(daemon.log().find("WATCH: value 99999 out of range 1..3600"), std::string::npos);
    EXPECT_EQ(daemon.quit(), 0);
}

TEST_F(Watch, TheThirtyThirdTakesThePlaceOfTheLeaseEndingFirstAndIdleWatchersCostNoWakeUp) {
    Daemon daemon(dir_, config());
    ASSERT_TRUE(daemon.started()) << daemon.output();
    std::vector<std::unique_ptr<UdpClient>> watchers;
    for (int i = 0; i < 33; ++i) {
        watchers.push_back(std::make_unique<UdpClient>());
        // The first's lease ends first.
        watchers.back()->send(daemon.port(), "WATCH " + std::to_string(i == 0 ? 100 : 200 + i));
        ASSERT_EQ(watchers.back()->receive(), idle) << i;
    }
    // Nothing changes: the watchers' thread sleeps.
    const int pid = daemon.process().pid();
    const long before = switches(pid, "qel-watch");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(switches(pid, "qel-watch"), before);

    daemon.send("CLEARFLAGS");
    const std::string cleared = "IDLE; zoom: undefined focus: undefined;\n";
    EXPECT_EQ(watchers[0]->receive(300ms), std::nullopt);
    for (int i = 1; i < 33; ++i) {
        EXPECT_EQ(watchers[static_cast<std::size_t>(i)]->receive(), cleared) << i;
    }
    EXPECT_EQ(daemon.quit(), 0);
}

// A follower renews its lease rarely (every 30 s on the default lease): a
// restart must not leave it deaf until then. Each restart's own status
// comes at once, and later changes come without a new WATCH; a restart on
// a configuration that no longer serves a watcher's sender or interface
// drops it.
TEST_F(Watch, WatchersOutliveARestartUnlessTheNewConfigurationRefusesThem) {
    Daemon daemon(dir_, config(), Daemon::Interfaces{"127.0.0.1", 2});
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const int first = daemon.ports()[0];
    const int second = daemon.ports()[1];
    UdpClient kept;
    UdpClient otherSender("127.0.0.2");
    UdpClient otherInterface;
    kept.send(first, "@w WATCH");
    ASSERT_EQ(kept.receive(), "@w ok");
    ASSERT_EQ(kept.receive(), idle);
    otherSender.send(first, "WATCH");
    ASSERT_EQ(otherSender.receive(), idle);
    otherInterface.send(second, "WATCH");
    ASSERT_EQ(otherInterface.receive(), idle);

    const std::string cleared = "IDLE; zoom: undefined focus: undefined;\n";
    struct Case {
        std::string restart;
        std::string configLines;  // appended before it; later lines win
        bool othersKept;
    };
    const Case cases[] = {
        {"RESTART", "", true},
        {"SIGHUP",
         "controlchannel = 127.0.0.1:" + std::to_string(first) +
             "\ncontrolchannel.allow = 127.0.0.1\n",
         false},
    };
    // A status that only the old run has: a new one starts with HELO. Each
    // run below ends so too.
    daemon.send("CLEARFLAGS");
    ASSERT_EQ(kept.receive(), cleared);
    ASSERT_EQ(otherSender.receive(), cleared);
    ASSERT_EQ(otherInterface.receive(), cleared);
    std::size_t restarts = 0;
    for (const Case& c : cases) {
        std::ofstream(daemon.configPath(), std::ios::app) << c.configLines;
        if (c.restart == "SIGHUP") {
            ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
        } else {
            daemon.send(c.restart);
        }
        ++restarts;
        // The new run's status, unasked, once it is up.
        EXPECT_EQ(kept.receive(10s), idle) << c.restart << daemon.output();
        EXPECT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 5s, restarts + 1));
        EXPECT_EQ(countOf(daemon.log(), " QEL restarting on " + c.restart + ", 0 waiting commands"),
                  1u);
        daemon.send("CLEARFLAGS");
        EXPECT_EQ(kept.receive(), cleared) << c.restart;
        if (c.othersKept) {
            EXPECT_EQ(otherSender.receive(), idle) << c.restart;
            EXPECT_EQ(otherSender.receive(), cleared) << c.restart;
            EXPECT_EQ(otherInterface.receive(), idle) << c.restart;
            EXPECT_EQ(otherInterface.receive(), cleared) << c.restart;
        } else {
            EXPECT_EQ(otherSender.receive(300ms), std::nullopt);
            EXPECT_EQ(otherInterface.receive(100ms), std::nullopt);
            const std::string log = daemon.log();
            EXPECT_EQ(countOf(log, " watcher 127.0.0.2:"), 1u) << log;
            EXPECT_EQ(countOf(log, "dropped: not in controlchannel.allow\n"), 1u) << log;
            EXPECT_EQ(
                countOf(log, "dropped: interface 127.0.0.1:" + std::to_string(second) + " gone\n"),
                1u)
                << log;
        }
    }
    // Only the pushes above: nothing twice.
    EXPECT_EQ(kept.receive(200ms), std::nullopt);
    EXPECT_EQ(daemon.quit(), 0);
}

}  // namespace
}  // namespace qel
