#include "CommandExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "LensAxis.h"
#include "LensRig.h"
#include "MainConfig.h"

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
        control_ = std::make_shared<CommandExecutor>(rig_->sink(), *config, memory);
        control_->start();
    }

    void TearDown() override {
        if (control_ && control_->isAlive()) {
            control_->stop();
            if (!eventually([&] { return !control_->isAlive(); })) {
                // A clock that cannot be stopped would hang the join: left behind.
                ADD_FAILURE() << "the clock's thread did not end";
                new std::shared_ptr<CommandExecutor>(std::move(control_));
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

    std::string state(int axis) const { return control_->axes()[axis]->stateText(); }

    // At rest in the expected state: the count shows the last step as soon
    // as it goes out, the move ends after it.
    bool reaches(int axis, const std::string& expected) const {
        return eventually([&] {
            bool busy = true;
            return control_->axes()[axis]->stateText(busy) == expected && !busy;
        });
    }

    std::unique_ptr<LensRig> rig_;
    std::shared_ptr<CommandExecutor> control_;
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
    EXPECT_EQ(rig_->rest(), Sent{});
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

}  // namespace
}  // namespace qel
