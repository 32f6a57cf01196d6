#include "Status.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>

#include "Command.h"
#include "LensAxis.h"
#include "Projector.h"
#include "UnconnectedModel.h"

namespace qel {
namespace {

// Axes on a model that is never connected: nothing is sent, the state is real.
std::shared_ptr<LensAxis> axis(int number) {
    static const Projector model("T",
                                 Projector::CommandTable{{"ZOOMRESET", "ZR"}, {"FOCUSRESET", "FR"}},
                                 Projector::ArgumentTable{}, 0);
    static UnconnectedModel line(model);
    return std::make_shared<LensAxis>(number == 0 ? Axis::zoom : Axis::focus, line);
}

TEST(Status, ReplyWithoutAxes) {
    EXPECT_EQ(Status::reply(), "IDLE;;HELO \n");
    Status::clearFlags();
    EXPECT_EQ(Status::reply(), "IDLE;;\n");
    Status::setDumb(true);
    EXPECT_EQ(Status::reply(), "IDLE;;DUMB \n");
    Status::setLcu();
    Status::setHelo();
    Status::setDebug(true);
    EXPECT_EQ(Status::reply(), "IDLE;;HELO LCU DUMB DEBUG\n");
    Status::reset();
    EXPECT_EQ(Status::reply(), "IDLE;;HELO \n");
}

TEST(Status, ReplyReportsEachAxisAndAnyBusyOne) {
    const auto zoom = axis(0);
    const auto focus = axis(1);
    zoom->setRange(0, 5000);
    focus->setRange(0, 3000);
    Status::setAxes({zoom, focus});
    EXPECT_EQ(Status::reply(), "IDLE; zoom: undefined focus: undefined;HELO \n");

    zoom->handle(Command("OVERRIDEZOPOS 1200"));
    focus->handle(Command("OVERRIDEFOPOS 300"));
    EXPECT_EQ(Status::reply(), "IDLE; zoom: 1200/5000 focus: 300/3000;HELO \n");

    focus->handle(Command("FOCUSX 3000"));  // pending until the lens clock moves it
    focus->prepareReset();
    EXPECT_EQ(Status::reply(), "BUSY; zoom: 1200/5000 focus: resetting>0;HELO \n");
    focus->reset(0);
    EXPECT_EQ(Status::reply(), "IDLE; zoom: 1200/5000 focus: 0/3000;HELO \n");

    Status::reset();
    EXPECT_EQ(Status::reply(), "IDLE;;HELO \n");
}

TEST(Status, AReplyIsBusyExactlyWhileItShowsAnAxisResetting) {
    const auto zoom = axis(0);
    zoom->setRange(0, 5000);
    Status::setAxes({zoom});
    // The command thread resets over and over while replies are formed.
    constexpr int rounds = 20000;
    auto resets = std::async(std::launch::async, [&] {
        for (int i = 0; i < rounds; ++i) {
            zoom->prepareReset();
            zoom->reset(0);
        }
    });
    const std::set<std::string> consistent = {"IDLE; zoom: undefined;HELO \n",
                                              "BUSY; zoom: resetting>0;HELO \n",
                                              "IDLE; zoom: 0/5000;HELO \n"};
    int mismatches = 0;
    std::string example;
    for (int i = 0; i < rounds; ++i) {
        const std::string reply = Status::reply();
        if (consistent.count(reply) == 0) {
            ++mismatches;
            example = reply;
        }
    }
    resets.get();
    EXPECT_EQ(mismatches, 0) << example;
    Status::reset();
}

}  // namespace
}  // namespace qel
