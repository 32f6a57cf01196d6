#include "CommandExecutor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "LensAxis.h"
#include "LensRig.h"
#include "MainConfig.h"
#include "Status.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::LensRig;
using Sent = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> model = {"AZ+", "AZ-",        "ZOOMRESET", "AF+",
                                        "AF-", "FOCUSRESET", "SHON"};

// Polls until the condition holds; false when it does not within the patience.
template <typename Condition>
bool eventually(Condition&& condition) {
    const auto deadline = Clock::now() + LensRig::patience;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A projector control with its clock running, on a model whose axes have a
// known travel: zoom 0..5000, focus 0..3000. The test thread plays the
// command queue. The console is captured from the clock's start on and
// shown when the test fails.
class CommandExecutorClock : public testing::Test {
protected:
    void start(int delay, const std::string& mainConfig = "") {
        rig_ = std::make_unique<LensRig>(model, delay);
        const std::string memory = rig_->dir().write(
            "lensmemory.cfg", "zoommin = 0\nzoommax = 5000\nfocusmin = 0\nfocusmax = 3000\n");
        const auto config = MainConfig::createFromFile(rig_->dir().write("qel.cfg", mainConfig));
        testing::internal::CaptureStdout();
        capturing_ = true;
        control_ = std::make_unique<CommandExecutor>(rig_->sink(), *config, rig_->flags(),
                                                     rig_->log(), memory);
        control_->start();
    }

    void TearDown() override {
        if (control_ && control_->isAlive()) {
            control_->stop();
            if (!eventually([&] { return !control_->isAlive(); })) {
                // A clock that cannot be stopped would hang the join: left behind.
                ADD_FAILURE() << "the clock's thread did not end";
                static_cast<void>(control_.release());
            }
        }
        control_.reset();
        const std::string out = endCapture();
        if (HasFailure()) {
            std::cout << out;  // with the failures that were printed meanwhile
        }
    }

    std::string endCapture() {
        if (!capturing_) {
            return "";
        }
        capturing_ = false;
        return testing::internal::GetCapturedStdout();
    }

    void run(const std::string& command) { control_->execute(Command(command)); }

    const LensAxis& axis(int number) const {
        return number == 0 ? control_->zoom() : control_->focus();
    }

    std::string state(int number) const { return axis(number).stateText(); }

    // At rest in the expected state: the count shows the last step as soon
    // as it goes out, the move ends after it.
    bool reaches(int axis, const std::string& expected) const {
        return eventually([&] {
            bool busy = true;
            return this->axis(axis).stateText(busy) == expected && !busy;
        });
    }

    std::unique_ptr<LensRig> rig_;
    std::unique_ptr<CommandExecutor> control_;
    bool capturing_ = false;
};

TEST_F(CommandExecutorClock, MovesSetWhileTheClockSleepsAreCarriedOut) {
    start(0);
    // Each row is executed after the clock has finished the one before and
    // gone back to sleep.
    struct Row {
        std::string command;
        Sent sent;
        std::string zoom;
        std::string focus;
    };
    const Row rows[] = {
        {"OVERRIDEZOPOS 0", {}, "0/5000", "undefined"},
        {"ZOOMX 3", {"AZ+", "AZ+", "AZ+"}, "3/5000", "undefined"},
        // Unreferenced: the reset runs on the command thread, the clock moves on from 0.
        {"FOCUSX 2", {"FOCUSRESET", "AF+", "AF+"}, "3/5000", "2/3000"},
        {"SHON", {"SHON"}, "3/5000", "2/3000"},
        {"MEMSAVE 1", {}, "3/5000", "2/3000"},
        {"AZ-", {"AZ-"}, "2/5000", "2/3000"},
        {"ZOOMX 6", {"AZ+", "AZ+", "AZ+", "AZ+"}, "6/5000", "2/3000"},
        // A stored position is approached from the end stop; focus is there already.
        {"MEMLOAD 1", {"ZOOMRESET", "AZ+", "AZ+", "AZ+"}, "3/5000", "2/3000"},
    };
    for (const auto& row : rows) {
        run(row.command);
        EXPECT_EQ(rig_->next(row.sent.size()), row.sent) << row.command;
        EXPECT_TRUE(reaches(0, row.zoom)) << row.command << ": " << state(0);
        EXPECT_TRUE(reaches(1, row.focus)) << row.command << ": " << state(1);
    }
    EXPECT_EQ(rig_->quietRest(), Sent{});
}

TEST_F(CommandExecutorClock, StoppingEndsTheClockAtOnceOrAfterTheStepUnderWay) {
    for (const char* stop : {"QUIT", "RESTART"}) {
        SCOPED_TRACE(stop);
        // The pause keeps each step on its way while the test acts.
        start(100, "abszoom.lockinmode = 3\n");
        run("OVERRIDEZOPOS 0");
        run("ZOOMX 100");
        EXPECT_EQ(rig_->next(1), Sent{"AZ+"});
        run(stop);
        // The step under way is counted already; no other follows it.
        const std::string atStop = state(0);
        ASSERT_TRUE(eventually([&] { return !control_->isAlive(); }));
        const Sent after = rig_->rest();
        EXPECT_EQ(state(0), atStop);
        EXPECT_EQ(atStop, std::to_string(1 + after.size()) + "/5000>100");
        EXPECT_EQ(after, Sent(after.size(), "AZ+"));  // a lock-in would step back
        const std::string out = endCapture();
        EXPECT_NE(out.find("[PROJCTRL] stop.\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("locking in"), std::string::npos) << out;
        control_.reset();
    }

    // A clock asleep after its move ends too.
    start(0);
    run("OVERRIDEZOPOS 0");
    run("ZOOMX 1");
    ASSERT_TRUE(reaches(0, "1/5000"));
    control_->stop();
    EXPECT_TRUE(eventually([&] { return !control_->isAlive(); }));
}

// The new travel is stored before the reset onto it; a lens memory that
// cannot be written is reported and keeps the axis from nothing.
TEST(CommandExecutor, ACalibrationEndWhoseLensMemoryCannotBeWrittenStillResets) {
    LensRig rig(model);
    const std::string path = rig.dir().write("plain", "") + "/lensmemory.cfg";
    const auto config =
        MainConfig::createFromFile(rig.dir().write("qel.cfg", "abszoom.reducemax = 5%\n"));
    std::unique_ptr<CommandExecutor> executor;
    test::console([&] {
        executor =
            std::make_unique<CommandExecutor>(rig.sink(), *config, rig.flags(), rig.log(), path);
        executor->execute(Command("ZOCALSTART"));
    });
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    rig.flags().clearFlags();
    EXPECT_EQ(test::console([&] { executor->execute(Command("ZOCALEND 8000")); }),
              "- exiting zoom calibration mode, new max: 8000 steps (explicit input)\n"
              "- could not write to file: " +
                  path + "\n");
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(executor->zoom().stateText(), "0/7600");
    EXPECT_EQ(rig.flags().text(), "HELO ");
    const auto log = rig.logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "- could not write to file: " + path), log.end());
}

// The daemon's own and the lens commands do without a missing argument, as
// ever, but one that is malformed is refused with a line: "MEMSAVE abc 5"
// saved slot 5 once.
TEST(CommandExecutor, AMalformedArgumentIsRefusedWithALineAndAMissingOneIgnored) {
    LensRig rig(model);
    const std::string memory = rig.dir().write("lensmemory.cfg", "zoommax = 5000\n");
    const auto config = MainConfig::createFromFile(rig.dir().write("qel.cfg", ""));
    std::unique_ptr<CommandExecutor> executor;
    test::console([&] {
        executor =
            std::make_unique<CommandExecutor>(rig.sink(), *config, rig.flags(), rig.log(), memory);
    });
    const auto run = [&](const std::string& line) {
        return test::console([&] { executor->execute(Command(line)); });
    };
    const std::pair<std::string, std::string> refused[] = {
        {"MEMSAVE abc 5", "MEMSAVE: argument 1 \"abc\" is not an integer"},
        {"MEMLOAD 3x", "MEMLOAD: argument 1 \"3x\" is not an integer"},
        {"SETDELAY 1e3", "SETDELAY: argument 1 \"1e3\" is not an integer"},
        {"RAW 0D0", "RAW: argument 1 \"0D0\" is not pairs of hex digits"},
        {"RAW 0D 0G", "RAW: argument 1 \"0D0G\" is not pairs of hex digits"},
        {"ZOOMX 99999999999", "ZOOMX: argument 1 \"99999999999\" is beyond the 32-bit range"},
        {"ZOCALEND x", "ZOCALEND: argument 1 \"x\" is not an integer"},
        {"OVERRIDEZOPOS 1.5", "OVERRIDEZOPOS: argument 1 \"1.5\" is not an integer"},
    };
    for (const auto& [line, reason] : refused) {
        EXPECT_EQ(run(line), "- refused command " + reason + "\n") << line;
    }
    for (const std::string line :
         {"MEMSAVE", "MEMLOAD", "SETDELAY", "RAW", "ZOOMX", "OVERRIDEZOPOS"}) {
        EXPECT_EQ(run(line), "") << line;
    }
    // Only the arguments the command reads count.
    EXPECT_EQ(run("MEMSAVE 2 x"), "- saving memory slot 2: zoom=-1 (position unknown) focus=-1\n");
    EXPECT_EQ(rig.rest(), Sent{});
    EXPECT_EQ(rig.sink().delay(), -1);
    EXPECT_EQ(executor->zoom().stateText(), "undefined");
    const auto log = rig.logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "- refused command MEMSAVE: argument 1 \"abc\" is not an integer"),
              log.end());
}

// What a sender of a lens memory command is told: ok once the file is
// written, failed with the log's text when it cannot be, refused at the
// slot limit; the rig's sink refuses nothing and is never offline.
TEST(CommandExecutor, TheLensMemoryCommandsSettleTheirOutcomeWithTheLogsText) {
    struct Recorder : Outcome::Receiver {
        void receive(const Outcome::Result& result) override { results.push_back(result); }
        std::vector<Outcome::Result> results;
    };
    LensRig rig(model);
    std::string slots = "mem = ";
    for (int slot = 1; slot <= 1000; ++slot) {
        slots += std::to_string(slot) + ":0;0,";
    }
    const std::string full = rig.dir().write("full.cfg", slots + "\n");
    const std::string unwritable = rig.dir().write("plain", "") + "/lensmemory.cfg";
    const auto config = MainConfig::createFromFile(rig.dir().write("qel.cfg", ""));
    const struct {
        std::string path;
        std::string line;
        Outcome::Kind kind;
        std::string reason;
    } cases[] = {
        {full, "MEMSAVE 1001", Outcome::Kind::refused,
         "saving memory slot 1001 refused: at most 1000 slots are kept"},
        {full, "MEMSAVE 1000", Outcome::Kind::ok, ""},
        {full, "MEMCLEAR", Outcome::Kind::ok, ""},
        {full, "MEMLOAD 1000", Outcome::Kind::refused,
         "could not load memory slot 1000, no position data"},
        {unwritable, "MEMSAVE 1", Outcome::Kind::failed, "could not write to file: " + unwritable},
        {unwritable, "ZOCALEND", Outcome::Kind::refused,
         "zoom calibration end refused: position undefined"},
        {unwritable, "SETZORSTSTEPS -1", Outcome::Kind::refused,
         "SETZORSTSTEPS: value -1 out of range 0..10000"},
    };
    std::unique_ptr<CommandExecutor> executor;
    std::string path;
    for (const auto& c : cases) {
        const auto recorder = std::make_shared<Recorder>();
        test::console([&] {
            if (c.path != path) {
                path = c.path;
                executor = std::make_unique<CommandExecutor>(rig.sink(), *config, rig.flags(),
                                                             rig.log(), path);
            }
            executor->execute(Command(c.line), Outcome(recorder));
        });
        ASSERT_EQ(recorder->results.size(), 1u) << c.line;
        EXPECT_EQ(recorder->results[0].kind, c.kind) << c.line;
        EXPECT_EQ(recorder->results[0].reason, c.reason) << c.line;
        // The reason is a line of the log, with its "- ".
        const auto log = rig.logTexts();
        EXPECT_TRUE(c.reason.empty() ||
                    std::find(log.begin(), log.end(), "- " + c.reason) != log.end())
            << c.line;
    }
}

// A log whose file became a FIFO nobody reads, a medium that takes nothing:
// the log refuses it rather than wait, so the lens motion's thread, which
// announces a move, goes on, and the status is answered.
TEST(CommandExecutor, ALogThatCannotBeWrittenHoldsUpNoStatusReply) {
    LensRig rig(model);
    const std::string memory = rig.dir().write("lensmemory.cfg", "zoommin = 0\nzoommax = 5000\n");
    const auto config = MainConfig::createFromFile(rig.dir().write("qel.cfg", ""));
    const std::string stalled = rig.dir().file("stalled.log");
    testing::internal::CaptureStdout();
    CommandExecutor executor(rig.sink(), *config, rig.flags(), rig.log(), memory);
    const Status status(rig.flags(), {&executor.zoom(), &executor.focus()});
    executor.start();
    executor.execute(Command("OVERRIDEZOPOS 0"));
    rig.log().setFile(stalled);
    // Renamed over the path: a line the lens thread logs meanwhile may have
    // made the file already.
    const std::string fifo = rig.dir().file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(std::rename(fifo.c_str(), stalled.c_str()), 0);
    executor.execute(Command("ZOOMX 3"));

    auto reply = std::async(std::launch::async, [&] { return status.reply(); });
    const bool answered = reply.wait_for(LensRig::patience) == std::future_status::ready;
    EXPECT_TRUE(answered);
    // Wherever the move is by then.
    const std::string line = reply.get();
    EXPECT_TRUE(std::regex_match(
        line, std::regex(
                  "(IDLE|BUSY); zoom: ([0-3]/5000>3|3/5000) focus: undefined;HELO \n")))
        << line;
    EXPECT_EQ(rig.next(3), Sent(3, "AZ+"));
    executor.stop();
    executor.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("- absolute zoom: moving to position 3/5000 (+3 steps)\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace qel
