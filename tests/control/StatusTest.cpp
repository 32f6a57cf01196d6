#include "Status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Command.h"
#include "LensControl.h"
#include "Projector.h"

namespace qel {
namespace {

// Axes on a model that is never connected: nothing is sent, the state is real.
std::shared_ptr<LensControl> axis(int number) {
    static const auto model = std::make_shared<Projector>(
        "T", Projector::CommandTable{{"ZOOMRESET", "ZR"}, {"FOCUSRESET", "FR"}},
        Projector::ArgumentTable{}, 0);
    return std::make_shared<LensControl>(number, model);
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

}  // namespace
}  // namespace qel
