#include "CommandQueue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "CommandExecutor.h"
#include "LensAxis.h"
#include "LensRig.h"
#include "Logger.h"
#include "MainConfig.h"
#include "StdoutCapture.h"
#include "TempDir.h"

namespace qel {
namespace {

using Pushed = CommandQueue::Pushed;
using test::LensRig;
using test::StdoutCapture;
using test::TempDir;

Command command(const std::string& line) {
    return Command(line);
}

// A "RAW" command whose bytes read as the text.
std::string rawLine(const std::string& text) {
    std::string line = "RAW ";
    char pair[3];
    for (const char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        line += pair;
    }
    return line;
}

// Several listeners push while the queue thread carries out a long reset:
// no push waits for it, and every command then runs in its listener's order.
TEST(CommandQueue, ListenersPushWhileACommandExecutes) {
    LensRig rig({"AZ+", "AZ-", "Z---"}, 1);
    const auto config =
        MainConfig::createFromFile(rig.dir().write("qel.cfg", "abszoom.resetsteps = 1000\n"));
    std::unique_ptr<CommandExecutor> control;
    StdoutCapture::of([&] {
        control = std::make_unique<CommandExecutor>(rig.sink(), *config, rig.flags(), rig.log(),
                                                    rig.dir().file("lensmemory.cfg"));
        control->start();
    });
    CommandQueue queue(control.get(), rig.log());
    queue.start();
    queue.push(command("LENSRESET"));
    ASSERT_EQ(rig.next(1), std::vector<std::string>{"Z---"});

    constexpr int listeners = 4;
    constexpr int each = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < listeners; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < each; ++i) {
                EXPECT_EQ(queue.push(command(rawLine(std::to_string(t) + "-" + std::to_string(i)))),
                          Pushed::queued);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // All pushed while the reset still runs: none of them was taken yet.
    EXPECT_TRUE(control->zoom().isBusy());
    EXPECT_EQ(queue.waiting(), static_cast<std::size_t>(listeners * each));

    const auto sent = rig.next(999 + listeners * each);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(999 + listeners * each));
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 999),
              std::vector<std::string>(999, "Z---"));
    std::vector<int> nextOf(listeners, 0);
    for (auto it = sent.begin() + 999; it != sent.end(); ++it) {
        const int t = std::stoi(*it);
        ASSERT_TRUE(t >= 0 && t < listeners) << *it;
        EXPECT_EQ(*it, std::to_string(t) + "-" + std::to_string(nextOf[t]));
        ++nextOf[t];
    }
    EXPECT_EQ(nextOf, std::vector<int>(listeners, each));

    queue.push(command("QUIT"));
    queue.join();
    EXPECT_EQ(queue.waiting(), 0u);
}

// No thread takes from this queue: it fills up.
TEST(CommandQueue, ACommandBeyondTheBoundIsDroppedAndTheDropsAreCounted) {
    TempDir dir;
    Logger log;
    log.setFile(dir.file("qel.log"));
    CommandQueue queue(nullptr, log);
    for (std::size_t i = 0; i < CommandQueue::capacity; ++i) {
        ASSERT_EQ(queue.push(command("SHON")), Pushed::queued);
    }
    auto pushed = Pushed::queued;
    EXPECT_EQ(StdoutCapture::of([&] { pushed = queue.push(command("BRIGHTNESS 5")); }),
              "[CMDQ] - queue full, dropped command BRIGHTNESS (5)\n");
    EXPECT_EQ(pushed, Pushed::full);
    // Within the second, drops are counted, not logged.
    EXPECT_EQ(StdoutCapture::of([&] {
                  for (int i = 0; i < 5; ++i) {
                      EXPECT_EQ(queue.push(command("SHOFF")), Pushed::full);
                  }
              }),
              "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the second is the rule
    EXPECT_EQ(StdoutCapture::of([&] { EXPECT_EQ(queue.push(command("ON")), Pushed::full); }),
              "[CMDQ] - queue full, 5 more commands dropped\n"
              "[CMDQ] - queue full, dropped command ON\n");
    EXPECT_EQ(queue.waiting(), CommandQueue::capacity);
    const std::string file = TempDir::read(dir.file("qel.log"));
    EXPECT_NE(file.find(" - queue full, dropped command BRIGHTNESS (5)\n"), std::string::npos);
    EXPECT_NE(file.find(" - queue full, 5 more commands dropped\n"), std::string::npos);
}

// Drops counted within the second of the last drop line are still reported
// when the daemon stops before any later push or take could report them.
TEST(CommandQueue, DropsNotYetReportedAreLoggedWhenTheQueueEnds) {
    TempDir dir;
    Logger log;
    log.setFile(dir.file("qel.log"));
    CommandQueue queue(nullptr, log);
    for (std::size_t i = 0; i < CommandQueue::capacity; ++i) {
        ASSERT_EQ(queue.push(command("SHON")), Pushed::queued);
    }
    StdoutCapture::of([&] {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(queue.push(command("SHOFF")), Pushed::full);
        }
    });
    EXPECT_EQ(queue.dropAndQuit(nullptr), CommandQueue::capacity);
    const std::string out = StdoutCapture::of([&] {
        queue.start();
        queue.join();
    });
    EXPECT_NE(out.find("[CMDQ] - queue full, 3 more commands dropped\n"), std::string::npos) << out;
    EXPECT_NE(TempDir::read(dir.file("qel.log")).find(" - queue full, 3 more commands dropped\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qel
