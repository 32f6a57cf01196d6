#include "Status.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>

#include "Command.h"
#include "LensAxis.h"
#include "LensMotion.h"
#include "Logger.h"
#include "Projector.h"
#include "StatusFlags.h"
#include "UnconnectedModel.h"

namespace qel {
namespace {

// Axes on a model that is never connected: nothing is sent, the state is
// real. The motion's thread is not started: the caller moves the axes.
class Axes {
public:
    Axes() : zoom(Axis::zoom, line_, flags, log_), focus(Axis::focus, line_, flags, log_) {}

    void handle(LensAxis& axis, const std::string& line) { axis.handle(Command(line), motion); }

    StatusFlags flags;
    LensMotion motion{[] {}};

private:
    const Projector model_{"T", Projector::CommandTable{{"ZOOMRESET", "ZR"}, {"FOCUSRESET", "FR"}},
                           Projector::ArgumentTable{}, 0};
    UnconnectedModel line_{model_};
    Logger log_;

public:
    LensAxis zoom;
    LensAxis focus;
};

TEST(Status, ReplyWithoutAxes) {
    StatusFlags flags;
    Status status(flags, {});
    EXPECT_EQ(status.reply(), "IDLE;;HELO \n");
    status.clearFlags();
    EXPECT_EQ(status.reply(), "IDLE;;\n");
    flags.setDumb(true);
    EXPECT_EQ(status.reply(), "IDLE;;DUMB \n");
    flags.setLcu();
    flags.setHelo();
    flags.setDebug(true);
    EXPECT_EQ(status.reply(), "IDLE;;HELO LCU DUMB DEBUG\n");
    flags.reset();
    EXPECT_EQ(status.reply(), "IDLE;;HELO \n");
}

TEST(Status, ReplyReportsEachAxisAndAnyBusyOne) {
    Axes axes;
    axes.zoom.setRange(0, 5000);
    axes.focus.setRange(0, 3000);
    const Status status(axes.flags, {&axes.zoom, &axes.focus});
    EXPECT_EQ(status.reply(), "IDLE; zoom: undefined focus: undefined;HELO \n");

    axes.handle(axes.zoom, "OVERRIDEZOPOS 1200");
    axes.handle(axes.focus, "OVERRIDEFOPOS 300");
    EXPECT_EQ(status.reply(), "IDLE; zoom: 1200/5000 focus: 300/3000;HELO \n");

    axes.handle(axes.focus, "FOCUSX 3000");  // pending until the lens motion moves it
    axes.focus.prepareReset();
    EXPECT_EQ(status.reply(), "BUSY; zoom: 1200/5000 focus: resetting>0;HELO \n");
    axes.focus.reset(0, axes.motion);
    EXPECT_EQ(status.reply(), "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n");
}

TEST(Status, AReplyIsBusyExactlyWhileItShowsAnAxisResetting) {
    Axes axes;
    axes.zoom.setRange(0, 5000);
    const Status status(axes.flags, {&axes.zoom});
    // The command thread resets over and over while replies are formed.
    constexpr int rounds = 20000;
    auto resets = std::async(std::launch::async, [&] {
        for (int i = 0; i < rounds; ++i) {
            axes.zoom.prepareReset();
            axes.zoom.reset(0, axes.motion);
        }
    });
    const std::set<std::string> consistent = {"IDLE; zoom: undefined;HELO \n",
                                              "BUSY; zoom: resetting>0;HELO \n",
                                              "IDLE; zoom: 0/5000;HELO \n"};
    int mismatches = 0;
    std::string example;
    for (int i = 0; i < rounds; ++i) {
        const std::string reply = status.reply();
        if (consistent.count(reply) == 0) {
            ++mismatches;
            example = reply;
        }
    }
    resets.get();
    EXPECT_EQ(mismatches, 0) << example;
}

}  // namespace
}  // namespace qel
