#include "LensAxis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "LensMotion.h"
#include "LensRig.h"
#include "Status.h"

namespace qel {
namespace {

using test::console;
using test::LensRig;
using Sent = std::vector<std::string>;

// Every step and both kinds of reset: the native command wins.
const std::vector<std::string> nativeModel = {"AZ+", "AZ-", "Z---", "ZOOMRESET",
                                              "AF+", "AF-", "F---", "FOCUSRESET"};
// Steps, but no way back to the end stop.
const std::vector<std::string> noResetModel = {"AZ+", "AZ-", "Z+", "Z+++", "AF+", "AF-", "F+"};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Declares the axis' position without sending anything; the axis is then referenced.
void place(LensRig& rig, LensAxis& axis, int position) {
    const std::string name = axis.name() == "zoom" ? "OVERRIDEZOPOS " : "OVERRIDEFOPOS ";
    axis.handle(Command(name + std::to_string(position)), rig.motion());
}

Sent times(int count, const std::string& command) {
    return Sent(static_cast<std::size_t>(count), command);
}

// The executor hands an axis its own commands only; should another reach
// it, the axis leaves it alone: nothing changes, nothing is sent.
TEST(LensAxis, LeavesTheCommandsOfTheOtherAxisAndOfNoAxisAlone) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    const auto focus = rig.axis(1);
    const std::vector<std::string> zoomNames = {"ZOOM 1",
                                                "ZOOMX 5",
                                                "AZ+",
                                                "AZ-",
                                                "ZOCALSTART",
                                                "ZOCALEND",
                                                "OVERRIDEZOPOS 700",
                                                "SETZORSTSTEPS 1",
                                                "ZOOMRESET",
                                                "ZOCALCANCEL"};
    const std::vector<std::string> focusNames = {"FOCUS 1",
                                                 "FOCUSX 5",
                                                 "AF+",
                                                 "AF-",
                                                 "FOCALSTART",
                                                 "FOCALEND",
                                                 "OVERRIDEFOPOS 700",
                                                 "SETFORSTSTEPS 1",
                                                 "FOCUSRESET",
                                                 "FOCALCANCEL"};
    // Commands of neither axis, some with arguments that read as no integer.
    const std::vector<std::string> others = {"Z+",         "Z---",
                                             "MEMSAVE 1",  "LENSRESET",
                                             "SHON",       "KEYSTONEVERT .5",
                                             "CONTRAST 7", "KEYSTONEVERT 3000000000",
                                             "nonsense"};
    for (const auto& axis : {zoom.get(), focus.get()}) {
        axis->setRange(0, 5000);
        place(rig, *axis, 100);
    }
    const std::string out = console([&] {
        for (const auto& lines : {focusNames, others}) {
            for (const auto& line : lines) {
                zoom->handle(Command(line), rig.motion());
            }
        }
        for (const auto& lines : {zoomNames, others}) {
            for (const auto& line : lines) {
                focus->handle(Command(line), rig.motion());
            }
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(zoom->stateText(), "100/5000");
    EXPECT_EQ(focus->stateText(), "100/5000");
    EXPECT_EQ(rig.rest(), Sent{});

    EXPECT_EQ(zoom->name(), "zoom");
    EXPECT_EQ(focus->name(), "focus");
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"min", "min"},
        {"max", "max"},
        {"maxreduced", "maxreduced"},
        {"reducemaxparam", "reducemaxparam"},
        {"resetsteps", ".resetsteps"},
        {"reducemax", ".reducemax"},
        {"lockinmode", ".lockinmode"}};
    for (const auto& [key, suffix] : keys) {
        const bool plain = suffix[0] != '.';
        EXPECT_EQ(zoom->configKey(key), plain ? "zoom" + suffix : "abszoom" + suffix);
        EXPECT_EQ(focus->configKey(key), plain ? "focus" + suffix : "absfocus" + suffix);
    }
}

TEST(LensAxis, ResetWithTheNativeCommand) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    rig.flags().clearFlags();
    EXPECT_EQ(console([&] { zoom->handle(Command("ZOOMRESET"), rig.motion()); }), "");
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(rig.rest(), Sent{});  // not the coarse step as well
    EXPECT_EQ(zoom->stateText(), "0/5000");
    EXPECT_FALSE(zoom->isBusy());
    EXPECT_EQ(rig.flags().text(), "HELO ");

    // Referenced now: an absolute command only sets the target.
    zoom->handle(Command("ZOOMX 3"), rig.motion());
    EXPECT_EQ(zoom->stateText(), "0/5000>3");
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, ResetWithCoarseStepsTakesTheCoarsestStepOfTheModel) {
    struct Case {
        int axis;
        std::vector<std::string> model;
        std::string step;
    };
    const Case cases[] = {
        {0, {"AZ+", "AZ-", "Z-", "Z--", "Z---"}, "Z---"},
        {0, {"AZ+", "AZ-", "Z-", "Z--"}, "Z--"},
        {0, {"AZ+", "AZ-", "Z-", "F---"}, "Z-"},  // never the other axis' step
        {1, {"AF+", "AF-", "F--", "F-", "Z---"}, "F--"},
    };
    for (const auto& c : cases) {
        LensRig rig(c.model);
        const auto axis = rig.axis(c.axis);
        const std::string& name = axis->name();
        axis->setParams(0, true, 3, 0);
        axis->setRange(0, 5000);
        rig.flags().clearFlags();
        const std::string reset = c.axis == 0 ? "ZOOMRESET" : "FOCUSRESET";
        EXPECT_EQ(console([&] { axis->handle(Command(reset), rig.motion()); }),
                  "- resetting absolute " + name + " (3 fast steps)\n  " + name + " reset done.\n")
            << c.step;
        EXPECT_EQ(rig.next(3), times(3, c.step));
        EXPECT_EQ(rig.rest(), Sent{});
        EXPECT_EQ(axis->stateText(), "0/" + std::to_string(5000));
        EXPECT_EQ(rig.flags().text(), "HELO ");
        // Logged as well, except the line that only the console shows.
        const auto log = rig.logTexts();
        EXPECT_TRUE(contains(log, "- resetting absolute " + name + " (3 fast steps)"));
        EXPECT_FALSE(contains(log, "  " + name + " reset done."));
    }

    // The step count as the command sets it; a value out of range leaves it.
    LensRig rig({"AZ+", "AZ-", "Z---"});
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    struct Setting {
        std::string line;
        std::string refusal;  // the log line, empty when the value is taken
        int count;            // the steps a reset then sends
    };
    const std::string range = " out of range 0..10000\n";
    const Setting settings[] = {
        {"SETZORSTSTEPS 2", "", 2},
        {"SETZORSTSTEPS", "", 2},
        {"SETZORSTSTEPS 10001", "- SETZORSTSTEPS: value 10001" + range, 2},
        {"SETZORSTSTEPS -1", "- SETZORSTSTEPS: value -1" + range, 2},
        {"SETZORSTSTEPS 2147483647", "- SETZORSTSTEPS: value 2147483647" + range, 2},
        {"SETZORSTSTEPS 10000", "", 10000},
    };
    for (const auto& setting : settings) {
        const std::string& line = setting.line;
        const int count = setting.count;
        place(rig, *zoom, 700);
        EXPECT_EQ(console([&] { zoom->handle(Command(line), rig.motion()); }), setting.refusal)
            << line;
        if (count == 10000) {
            break;  // accepted; not sent, that would take a while
        }
        const std::string out = console([&] { zoom->handle(Command("ZOOMRESET"), rig.motion()); });
        EXPECT_EQ(out, "- resetting absolute zoom (" + std::to_string(count) +
                           " fast steps)\n  zoom reset done.\n");
        EXPECT_EQ(rig.next(static_cast<std::size_t>(count)), times(count, "Z---")) << line;
        EXPECT_EQ(rig.rest(), Sent{}) << line;
        EXPECT_EQ(zoom->stateText(), "0/5000") << line;
    }

    // No steps: nothing is sent and the axis does not claim the end stop.
    place(rig, *zoom, 700);
    zoom->handle(Command("SETZORSTSTEPS 0"), rig.motion());
    EXPECT_EQ(console([&] { zoom->handle(Command("ZOOMRESET"), rig.motion()); }),
              "  zoom reset not done, 0 reset steps\n");
    EXPECT_EQ(rig.rest(), Sent{});
    EXPECT_EQ(zoom->stateText(), "700/5000");
    EXPECT_FALSE(zoom->isBusy());
}

TEST(LensAxis, ResetWithoutAnyResetCommandLeavesTheAxisAsItWas) {
    LensRig rig(noResetModel);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    const std::string message = "  zoom reset not possible, no supported command?!\n";

    // Unreferenced, an absolute command tries a reset and stays unreferenced.
    EXPECT_EQ(console([&] { zoom->handle(Command("ZOOMX 300"), rig.motion()); }), message);
    EXPECT_EQ(zoom->stateText(), "undefined");
    EXPECT_FALSE(zoom->isBusy());
    zoom->runMove(rig.motion());
    EXPECT_EQ(rig.rest(), Sent{});
    zoom->handle(Command("AZ+"), rig.motion());
    EXPECT_EQ(rig.next(1), Sent{"AZ+"});

    // Referenced, position and target stay.
    place(rig, *zoom, 700);
    zoom->handle(Command("ZOOMX 702"), rig.motion());
    EXPECT_EQ(console([&] { zoom->handle(Command("ZOOMRESET"), rig.motion()); }), message);
    EXPECT_EQ(zoom->stateText(), "700/5000>702");
    EXPECT_FALSE(zoom->isBusy());
    EXPECT_EQ(rig.rest(), Sent{});
    EXPECT_TRUE(contains(rig.logTexts(), "  zoom reset not possible, no supported command?!"));
}

TEST(LensAxis, WithoutARangeTheAxisStaysUnreferenced) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 0);  // no lens memory yet
    for (const std::string line : {"ZOOMX 500", "ZOOM 30000", "OVERRIDEZOPOS 700"}) {
        zoom->handle(Command(line), rig.motion());
        EXPECT_EQ(zoom->stateText(), "undefined") << line;
    }
    zoom->runMove(rig.motion());
    EXPECT_EQ(rig.rest(), Sent{});

    // Steps go to the projector unchanged and are not counted.
    zoom->handle(Command("AZ+"), rig.motion());
    zoom->handle(Command("AZ-"), rig.motion());
    EXPECT_EQ(rig.next(2), (Sent{"AZ+", "AZ-"}));
    EXPECT_EQ(zoom->stateText(), "undefined");

    // A reset gives a position, but an empty range no reference.
    zoom->handle(Command("ZOOMRESET"), rig.motion());
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(zoom->stateText(), "0/0");
    zoom->handle(Command("ZOOMX 500"), rig.motion());
    zoom->handle(Command("AZ+"), rig.motion());
    EXPECT_EQ(rig.next(1), Sent{"AZ+"});
    EXPECT_EQ(zoom->stateText(), "0/0");
}

TEST(LensAxis, AnAbsoluteCommandOnAnUnreferencedAxisResetsFirst) {
    LensRig rig({"AZ+", "AZ-", "Z---"}, 50);
    const auto zoom = rig.axis(0);
    zoom->setParams(0, true, 2, 0);
    zoom->setRange(0, 5000);
    const Status status(rig.flags(), {zoom.get()});
    rig.flags().clearFlags();

    auto command = std::async(std::launch::async, [&] {
        return console([&] { zoom->handle(Command("ZOOM 32768"), rig.motion()); });
    });
    // The status is answered while the reset is under way.
    EXPECT_EQ(rig.next(1), Sent{"Z---"});
    EXPECT_EQ(status.reply(), "BUSY; zoom: resetting>2500;HELO \n");
    EXPECT_EQ(rig.next(1), Sent{"Z---"});
    EXPECT_EQ(command.get(), "- resetting absolute zoom (2 fast steps)\n  zoom reset done.\n");
    EXPECT_EQ(status.reply(), "IDLE; zoom: 0/5000>2500;HELO \n");
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, LensResetShowsBothAxesResettingUntilEachResetEnds) {
    // Zoom resets with coarse steps, focus natively.
    LensRig rig({"AZ+", "AZ-", "Z---", "Z++", "AF+", "AF-", "FOCUSRESET"}, 50);
    const auto zoom = rig.axis(0);
    const auto focus = rig.axis(1);
    zoom->setParams(0, true, 2, 0);
    zoom->setRange(0, 5000);
    focus->setRange(0, 3000);
    place(rig, *zoom, 1200);
    place(rig, *focus, 300);
    const Status status(rig.flags(), {zoom.get(), focus.get()});
    rig.flags().clearFlags();

    zoom->prepareReset();
    focus->prepareReset();
    EXPECT_EQ(status.reply(), "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    auto command = std::async(std::launch::async, [&] {
        return console([&] {
            zoom->reset(0, rig.motion());
            focus->reset(0, rig.motion());
        });
    });
    EXPECT_EQ(rig.next(1), Sent{"Z---"});
    EXPECT_EQ(status.reply(), "BUSY; zoom: resetting>0 focus: resetting>0;HELO \n");
    EXPECT_EQ(rig.next(1), Sent{"Z---"});
    EXPECT_EQ(rig.next(1), Sent{"FOCUSRESET"});
    EXPECT_EQ(status.reply(), "BUSY; zoom: 0/5000 focus: resetting>0;HELO \n");
    EXPECT_EQ(command.get(), "- resetting absolute zoom (2 fast steps)\n  zoom reset done.\n");
    EXPECT_EQ(status.reply(), "IDLE; zoom: 0/5000 focus: 0/3000;HELO \n");
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, CalibrationCountsStepsPassesThemOnAndEndsWithAReset) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setParams(5, true, 50, 0);
    zoom->setRange(0, 0);
    // The lens memory's write: runs after the new maximum is set, before the reset.
    std::vector<std::string> calls;
    LensAxis* const axis = zoom.get();
    const auto store = [&calls, &rig, axis] {
        calls.push_back(std::to_string(axis->max()) + "/" + std::to_string(axis->maxReduced()));
        EXPECT_EQ(rig.rest(), Sent{});
    };

    EXPECT_EQ(console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); }),
              "- entering zoom calibration mode\n");
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(zoom->stateText(), "0");
    EXPECT_EQ(zoom->min(), 0);
    EXPECT_EQ(zoom->maxReduced(), 0);

    struct Step {
        const char* command;
        const char* state;
    };
    const Step steps[] = {{"AZ-", "0"},  // not below the end stop
                          {"AZ+", "1"}, {"AZ+", "2"}, {"AZ+", "3"},
                          {"AZ-", "2"}, {"AZ+", "3"}, {"OVERRIDEZOPOS 700", "3"}};
    for (const auto& step : steps) {
        zoom->handle(Command(step.command), rig.motion());
        EXPECT_EQ(zoom->stateText(), step.state) << step.command;
    }
    EXPECT_EQ(rig.next(6), (Sent{"AZ-", "AZ+", "AZ+", "AZ+", "AZ-", "AZ+"}));
    zoom->runMove(rig.motion());  // nothing to do while calibrating
    EXPECT_EQ(rig.rest(), Sent{});

    EXPECT_EQ(console([&] { zoom->handle(Command("ZOCALEND 8000"), rig.motion(), store); }),
              "- exiting zoom calibration mode, new max: 8000 steps (explicit input)\n");
    EXPECT_EQ(calls, Sent{"8000/7600"});
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(zoom->stateText(), "0/7600");
    EXPECT_EQ(zoom->max(), 8000);
    EXPECT_EQ(zoom->maxReduced(), 7600);
    const auto log = rig.logTexts();
    EXPECT_TRUE(contains(log, "- entering zoom calibration mode"));
    EXPECT_TRUE(
        contains(log, "- exiting zoom calibration mode, new max: 8000 steps (explicit input)"));

    // Referenced: steps only move the target now.
    zoom->handle(Command("AZ+"), rig.motion());
    EXPECT_EQ(zoom->stateText(), "0/7600>1");
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, CalibrationEndTakesTheArgumentOrTheCountAndReduces) {
    struct Case {
        int axis;
        int reduceMax;
        int steps;  // counted before the end
        std::string end;
        int max;
        int maxReduced;
        std::string how;
        bool referenced;
    };
    const Case cases[] = {
        {0, 5, 3, "ZOCALEND 8000", 8000, 7600, "8000 steps (explicit input)", true},
        {0, -200, 3, "ZOCALEND 8000", 8000, 7800, "8000 steps (explicit input)", true},
        {0, 0, 7, "ZOCALEND", 7, 7, "7 steps (determined by advancing)", true},
        {0, 50, 7, "ZOCALEND 0", 7, 4, "7 steps (determined by advancing)", true},   // 3.5
        {0, 10, 5, "ZOCALEND -5", 5, 5, "5 steps (determined by advancing)", true},  // 4.5
        {0, -200, 3, "ZOCALEND 100", 100, 0, "100 steps (explicit input)", false},
        {1, 0, 4, "FOCALEND 3000", 3000, 3000, "3000 steps (explicit input)", true},
    };
    LensRig rig(nativeModel);
    for (const auto& c : cases) {
        const auto axis = rig.axis(c.axis);
        const std::string& name = axis->name();
        const std::string plus = c.axis == 0 ? "AZ+" : "AF+";
        const std::string reset = c.axis == 0 ? "ZOOMRESET" : "FOCUSRESET";
        axis->setParams(c.reduceMax, true, 50, 0);
        axis->setRange(0, 0);
        console([&] {
            axis->handle(Command(c.axis == 0 ? "ZOCALSTART" : "FOCALSTART"), rig.motion());
        });
        for (int i = 0; i < c.steps; ++i) {
            axis->handle(Command(plus), rig.motion());
        }
        EXPECT_EQ(axis->stateText(), std::to_string(c.steps));
        const std::string out = console([&] { axis->handle(Command(c.end), rig.motion()); });
        EXPECT_EQ(out, "- exiting " + name + " calibration mode, new max: " + c.how + "\n")
            << c.end;
        EXPECT_EQ(axis->max(), c.max) << c.end;
        EXPECT_EQ(axis->maxReduced(), c.maxReduced) << c.end;
        EXPECT_EQ(axis->reduceMax(), c.reduceMax) << c.end;
        EXPECT_EQ(axis->stateText(), "0/" + std::to_string(c.maxReduced)) << c.end;
        Sent expected = {reset};
        expected.insert(expected.end(), static_cast<std::size_t>(c.steps), plus);
        expected.push_back(reset);
        EXPECT_EQ(rig.next(expected.size()), expected) << c.end;

        // Referenced only with travel left above the minimum.
        axis->handle(Command(plus), rig.motion());
        EXPECT_EQ(rig.rest(), c.referenced ? Sent{} : Sent{plus}) << c.end;
    }
}

// A calibration needs the end stop to count from, and a count to end with.
TEST(LensAxis, CalibrationIsRefusedWithoutAResetOrACount) {
    {
        LensRig rig(noResetModel);
        const auto zoom = rig.axis(0);
        zoom->setRange(0, 5000);
        EXPECT_EQ(console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); }),
                  "- zoom calibration refused: no reset command\n");
        EXPECT_EQ(zoom->min(), 0);
        EXPECT_EQ(zoom->maxReduced(), 5000);
        zoom->handle(Command("AZ+"), rig.motion());  // passed on, not counted
        EXPECT_EQ(zoom->stateText(), "undefined");
        EXPECT_EQ(rig.next(1), Sent{"AZ+"});
    }
    LensRig rig({"AZ+", "AZ-", "Z---"});
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    zoom->setParams(0, true, 0, 0);
    EXPECT_EQ(console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); }),
              "- zoom calibration refused: 0 reset steps\n");

    // Never reset, nothing counted: the end would store a maximum of -1.
    int calibrated = 0;
    const auto store = [&] { ++calibrated; };
    for (const std::string line : {"ZOCALEND", "ZOCALEND 0", "ZOCALEND -3"}) {
        EXPECT_EQ(console([&] { zoom->handle(Command(line), rig.motion(), store); }),
                  "- zoom calibration end refused: position undefined\n")
            << line;
    }
    EXPECT_EQ(calibrated, 0);
    EXPECT_EQ(zoom->max(), 5000);
    EXPECT_EQ(zoom->maxReduced(), 5000);
    EXPECT_EQ(rig.rest(), Sent{});
    EXPECT_TRUE(contains(rig.logTexts(), "- zoom calibration end refused: position undefined"));

    // An explicit maximum needs no count.
    zoom->setParams(0, true, 2, 0);
    console([&] { zoom->handle(Command("ZOCALEND 800"), rig.motion(), store); });
    EXPECT_EQ(calibrated, 1);
    EXPECT_EQ(zoom->stateText(), "0/800");
    EXPECT_EQ(rig.next(2), times(2, "Z---"));
}

// A stray end, outside a calibration or before a step was counted, would
// make the travel of wherever the lens is, or of nothing.
// Leaving a calibration half done keeps the travel it would have replaced,
// reduction included, and stores nothing.
TEST(LensAxis, ACalibrationCancelKeepsTheTravelInUseBefore) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setParams(10, true, 50, 0);
    zoom->setRange(0, 3000);
    int stored = 0;
    const auto store = [&] { ++stored; };
    const auto run = [&](const std::string& line) {
        return console([&] { zoom->handle(Command(line), rig.motion(), store); });
    };
    EXPECT_EQ(run("ZOCALCANCEL"), "- zoom calibration cancel refused: not in calibration mode\n");
    EXPECT_EQ(rig.rest(), Sent{});

    run("ZOCALSTART");
    zoom->handle(Command("AZ+"), rig.motion());
    zoom->handle(Command("AZ+"), rig.motion());
    EXPECT_EQ(rig.next(3), (Sent{"ZOOMRESET", "AZ+", "AZ+"}));
    EXPECT_EQ(zoom->stateText(), "2");
    EXPECT_EQ(run("ZOCALCANCEL"), "- leaving zoom calibration mode, travel kept: 3000 steps\n");
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(zoom->stateText(), "0/2700");
    EXPECT_EQ(zoom->max(), 3000);
    EXPECT_TRUE(zoom->isCalibrated());
    EXPECT_EQ(stored, 0);
    // Out of calibration mode now: an end without a maximum is refused.
    EXPECT_EQ(run("ZOCALEND"), "- zoom calibration end refused: not in calibration mode\n");
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, ACalibrationEndNeverWipesTheTravel) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 0);
    int stored = 0;
    const auto store = [&] { ++stored; };
    const auto end = [&](const std::string& line) {
        return console([&] { zoom->handle(Command(line), rig.motion(), store); });
    };
    console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); });
    end("ZOCALEND 3000");
    EXPECT_EQ(rig.next(2), (Sent{"ZOOMRESET", "ZOOMRESET"}));
    zoom->handle(Command("ZOOMX 3"), rig.motion());
    console([&] { zoom->runMove(rig.motion()); });
    EXPECT_EQ(rig.next(3), times(3, "AZ+"));
    ASSERT_EQ(zoom->stateText(), "3/3000");

    for (const std::string line : {"ZOCALEND", "ZOCALEND 0", "ZOCALEND -1"}) {
        EXPECT_EQ(end(line), "- zoom calibration end refused: not in calibration mode\n") << line;
    }
    EXPECT_EQ(zoom->stateText(), "3/3000");
    EXPECT_EQ(zoom->max(), 3000);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(rig.rest(), Sent{});
    EXPECT_TRUE(
        contains(rig.logTexts(), "- zoom calibration end refused: not in calibration mode"));

    // An explicit travel needs no calibration, as before.
    EXPECT_EQ(end("ZOCALEND 2000"),
              "- exiting zoom calibration mode, new max: 2000 steps (explicit input)\n");
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(zoom->stateText(), "0/2000");
    EXPECT_EQ(stored, 2);

    // Nothing counted yet: the calibration goes on, the old travel stays.
    console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); });
    EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
    EXPECT_EQ(end("ZOCALEND"), "- zoom calibration end refused: new max would be 0\n");
    EXPECT_EQ(zoom->max(), 2000);
    EXPECT_EQ(zoom->stateText(), "0");
    EXPECT_EQ(stored, 2);
    zoom->handle(Command("AZ+"), rig.motion());
    EXPECT_EQ(end("ZOCALEND"),
              "- exiting zoom calibration mode, new max: 1 steps (determined by advancing)\n");
    EXPECT_EQ(rig.next(2), (Sent{"AZ+", "ZOOMRESET"}));
    EXPECT_EQ(zoom->stateText(), "0/1");
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, AbsoluteCommandsAndStepsSetTheClampedTarget) {
    struct Case {
        int axis;
        int min;
        int max;
        int position;
        std::vector<std::string> commands;
        std::string state;
    };
    const int big = 2147483647;
    const Case cases[] = {
        {0, 0, 5000, 1000, {"ZOOM 32768"}, "1000/5000>2500"},
        {0, 0, 5000, 1000, {"ZOOM 65536"}, "1000/5000>5000"},
        {0, 0, 5000, 1000, {"ZOOM 13"}, "1000/5000>1"},  // 0.99 steps
        {0, 0, 5000, 1000, {"ZOOM 6"}, "1000/5000>0"},   // 0.46 steps
        {0, 0, 5000, 1000, {"ZOOM 100000"}, "1000/5000>5000"},
        {0, 0, 5000, 1000, {"ZOOM -1"}, "1000/5000>0"},
        {0, 0, 5000, 1000, {"ZOOM"}, "1000/5000"},
        {0, 0, 1, 0, {"ZOOM 32768"}, "0/1>1"},  // half a step rounds away from zero
        {0, 0, 1, 0, {"ZOOM 32767"}, "0/1"},
        {0, 0, 5000, 1000, {"ZOOMX 9000"}, "1000/5000>5000"},
        {0, 0, 5000, 1000, {"ZOOMX 1234"}, "1000/5000>1234"},
        {0, 0, 5000, 1000, {"ZOOMX -7"}, "1000/5000>0"},
        {0, 0, 5000, 1000, {"ZOOMX"}, "1000/5000"},
        {0, 0, 5000, 1000, {"ZOOMX 2000", "AZ+", "AZ+"}, "1000/5000>2002"},
        {0, 0, 5000, 1000, {"AZ-"}, "1000/5000>999"},
        {0, 100, 5000, 100, {"ZOOMX 50"}, "100/5000"},
        {0, 100, 5000, 100, {"AZ-"}, "100/5000"},
        {0, 100, 5000, 100, {"ZOOM 0"}, "100/5000"},
        {0, 0, 5000, 5000, {"AZ+"}, "5000/5000"},
        {0, 0, big, 0, {"ZOOM 2147483647"}, "0/2147483647>2147483647"},
        {0, 0, big, 0, {"ZOOM -2147483648"}, "0/2147483647"},
        {0, 0, big, 0, {"ZOOMX 2147483647", "AZ+"}, "0/2147483647>2147483647"},
        {1, 0, 3000, 0, {"FOCUS 32768"}, "0/3000>1500"},
        {1, 0, 3000, 0, {"FOCUSX 4000", "AF-"}, "0/3000>2999"},
    };
    LensRig rig(nativeModel);
    for (const auto& c : cases) {
        const auto axis = rig.axis(c.axis);
        axis->setRange(c.min, c.max);
        place(rig, *axis, c.position);
        for (const auto& line : c.commands) {
            axis->handle(Command(line), rig.motion());
        }
        EXPECT_EQ(axis->stateText(), c.state) << c.commands.front();
        EXPECT_FALSE(axis->isBusy());
    }
    EXPECT_EQ(rig.rest(), Sent{});  // the lens clock moves, not the command
}

TEST(LensAxis, OverridePositionDeclaresTheClampedPosition) {
    struct Case {
        int max;
        bool calibrating;
        std::string command;
        std::string state;
    };
    const Case cases[] = {
        {5000, false, "OVERRIDEZOPOS 700", "700/5000"},
        {5000, false, "OVERRIDEZOPOS 9000", "5000/5000"},
        {5000, false, "OVERRIDEZOPOS -3", "0/5000"},
        {5000, false, "OVERRIDEZOPOS", "undefined"},
        {0, false, "OVERRIDEZOPOS 700", "undefined"},
        {5000, true, "OVERRIDEZOPOS 700", "0"},
    };
    LensRig rig(nativeModel);
    for (const auto& c : cases) {
        const auto zoom = rig.axis(0);
        zoom->setRange(0, c.max);
        if (c.calibrating) {
            console([&] { zoom->handle(Command("ZOCALSTART"), rig.motion()); });
            EXPECT_EQ(rig.next(1), Sent{"ZOOMRESET"});
        }
        zoom->handle(Command(c.command), rig.motion());
        EXPECT_EQ(zoom->stateText(), c.state) << c.command;
        EXPECT_EQ(rig.rest(), Sent{}) << c.command;
    }
}

TEST(LensAxis, TickMovesToTheTargetInCountedSingleSteps) {
    LensRig rig(nativeModel);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    place(rig, *zoom, 100);
    rig.flags().clearFlags();

    zoom->handle(Command("ZOOMX 103"), rig.motion());
    EXPECT_EQ(console([&] { zoom->runMove(rig.motion()); }),
              "- absolute zoom: moving to position 103/5000 (+3 steps)\n");
    EXPECT_EQ(rig.next(3), times(3, "AZ+"));
    EXPECT_EQ(zoom->stateText(), "103/5000");
    EXPECT_FALSE(zoom->isBusy());
    EXPECT_EQ(rig.flags().text(), "HELO ");
    EXPECT_TRUE(
        contains(rig.logTexts(), "- absolute zoom: moving to position 103/5000 (+3 steps)"));

    // At the target a tick does nothing.
    EXPECT_EQ(console([&] { zoom->runMove(rig.motion()); }), "");
    EXPECT_EQ(rig.rest(), Sent{});

    zoom->handle(Command("ZOOMX 98"), rig.motion());
    EXPECT_EQ(console([&] { zoom->runMove(rig.motion()); }),
              "- absolute zoom: moving to position 98/5000 (-5 steps)\n");
    EXPECT_EQ(rig.next(5), times(5, "AZ-"));
    EXPECT_EQ(zoom->stateText(), "98/5000");
    EXPECT_EQ(rig.rest(), Sent{});

    // A step the model lacks is dropped there and counted all the same.
    LensRig bare({"AZ+", "ZOOMRESET"});
    const auto plusOnly = bare.axis(0);
    plusOnly->setRange(0, 5000);
    place(bare, *plusOnly, 10);
    plusOnly->handle(Command("ZOOMX 8"), bare.motion());
    console([&] { plusOnly->runMove(bare.motion()); });
    EXPECT_EQ(plusOnly->stateText(), "8/5000");
    EXPECT_EQ(bare.rest(), Sent{});
}

TEST(LensAxis, AStepOrResetThatCannotBeSentEndsTheMoveOrTheReset) {
    // A line that refuses every write.
    LensRig rig({"AZ+", "AZ-", "Z---"});
    rig.sink().setFailing(true);
    const auto zoom = rig.axis(0);
    zoom->setRange(0, 5000);
    place(rig, *zoom, 100);

    // The dropped step is not counted, and the move is not tried again.
    zoom->handle(Command("ZOOMX 103"), rig.motion());
    console([&] {
        zoom->runMove(rig.motion());
        zoom->runMove(rig.motion());
    });
    EXPECT_EQ(zoom->stateText(), "100/5000");
    EXPECT_FALSE(zoom->isBusy());
    EXPECT_EQ(rig.sink().attempts("AZ+"), 1);

    // A reset that stops on its way leaves the lens somewhere: undefined.
    std::string out = console([&] { zoom->handle(Command("ZOOMRESET"), rig.motion()); });
    EXPECT_EQ(zoom->stateText(), "undefined");
    EXPECT_FALSE(zoom->isBusy());
    EXPECT_EQ(rig.sink().attempts("Z---"), 1);
    EXPECT_EQ(out.find("reset done"), std::string::npos) << out;
    console([&] { zoom->runMove(rig.motion()); });
    EXPECT_EQ(zoom->stateText(), "undefined");
}

TEST(LensAxis, ATargetChangedDuringAMoveTakesEffectAtTheNextStep) {
    struct Case {
        std::string change;  // handled while the second step is on its way
        Sent further;        // the steps after the second
        std::string secondLine;
        std::string state;
    };
    const Case cases[] = {
        {"ZOOMX 1", {"AZ-"}, "- absolute zoom: moving to position 1/5000 (-1 steps)\n", "1/5000"},
        {"ZOOMX 5",
         {"AZ+", "AZ+", "AZ+"},
         "- absolute zoom: moving to position 5/5000 (+3 steps)\n",
         "5/5000"},
        {"AZ+",
         {"AZ+", "AZ+"},
         "- absolute zoom: moving to position 4/5000 (+2 steps)\n",
         "4/5000"},
        {"ZOOMX 3", {"AZ+"}, "", "3/5000"},  // the same target: no new line
        {"ZOOMX 2", {}, "", "2/5000"},
    };
    for (const auto& c : cases) {
        // The pause after each command keeps a step on its way while the test acts.
        LensRig rig(nativeModel, 100);
        const auto zoom = rig.axis(0);
        zoom->setRange(0, 5000);
        place(rig, *zoom, 0);
        zoom->handle(Command("ZOOMX 3"), rig.motion());
        const Status status(rig.flags(), {zoom.get()});

        auto clock = std::async(std::launch::async,
                                [&] { return console([&] { zoom->runMove(rig.motion()); }); });
        EXPECT_EQ(rig.next(1), Sent{"AZ+"});
        EXPECT_EQ(status.reply(), "BUSY; zoom: 1/5000>3;HELO \n");
        EXPECT_EQ(rig.next(1), Sent{"AZ+"});
        zoom->handle(Command(c.change), rig.motion());
        EXPECT_EQ(rig.next(c.further.size()), c.further) << c.change;
        EXPECT_EQ(clock.get(),
                  "- absolute zoom: moving to position 3/5000 (+3 steps)\n" + c.secondLine)
            << c.change;
        EXPECT_EQ(rig.rest(), Sent{}) << c.change;
        EXPECT_EQ(zoom->stateText(), c.state) << c.change;
        EXPECT_EQ(status.reply(), "IDLE; zoom: " + c.state + ";HELO \n");
    }
}

// The reset goes to the thread that moves the axis, as the executor's does.
TEST(LensAxis, AResetNeverOvertakesAStepCountedBeforeIt) {
    // Another sender keeps the line busy, so that a counted step often waits
    // for it while the reset comes in; a step that reached the projector
    // after the reset would leave the lens one step away from the count.
    LensRig rig({"AZ+", "AZ-", "ZOOMRESET", "SHON", "SHOFF"});
    for (int i = 0; i < 50; ++i) {
        const auto zoom = rig.axis(0);
        zoom->setRange(0, 5000);
        place(rig, *zoom, 0);
        std::unique_ptr<LensMotion> motion;
        motion = std::make_unique<LensMotion>([&] { zoom->runMove(*motion); });
        const std::string out = console([&] {
            motion->start();
            zoom->handle(Command("ZOOMX 1000"), *motion);
            auto other = std::async(std::launch::async, [&] {
                for (int k = 0; k < 20; ++k) {
                    rig.sink().send(Command(CommandId::shutterOn));
                }
            });
            motion->wake();
            rig.next(static_cast<std::size_t>(1 + i % 5));  // under way
            zoom->handle(Command("ZOOMRESET"), *motion);
            other.get();
            motion->stop();
            motion->join();
        });
        rig.sink().send(Command(CommandId::shutterOff));  // behind everything else
        const Sent sent = rig.upTo("SHOFF");
        const auto reset = std::find(sent.begin(), sent.end(), "ZOOMRESET");
        ASSERT_NE(reset, sent.end()) << out;
        EXPECT_EQ(std::count(reset, sent.end(), "AZ+"), 0) << "round " << i;
        EXPECT_EQ(zoom->stateText(), "0/5000");
    }
}

TEST(LensAxis, StopEndsAMoveAfterItsCurrentStepWithoutLockIn) {
    LensRig rig(nativeModel, 100);
    const auto zoom = rig.axis(0);
    zoom->setParams(0, true, 50, 3);
    zoom->setRange(0, 5000);
    place(rig, *zoom, 0);
    zoom->handle(Command("ZOOMX 3"), rig.motion());

    auto clock = std::async(std::launch::async,
                            [&] { return console([&] { zoom->runMove(rig.motion()); }); });
    EXPECT_EQ(rig.next(1), Sent{"AZ+"});
    zoom->stop();
    EXPECT_EQ(clock.get(), "- absolute zoom: moving to position 3/5000 (+3 steps)\n");
    EXPECT_EQ(zoom->stateText(), "1/5000>3");
    EXPECT_FALSE(zoom->isBusy());
    zoom->runMove(rig.motion());
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, LockInFollowsAMoveInEachMode) {
    // Pattern after a move up and after a move down; P is a step up and one
    // back, M a step down and one back.
    struct Mode {
        int mode;
        char up;
        char down;
    };
    const Mode modes[] = {{0, 0, 0},     {1, 'P', 0},   {2, 0, 'M'},   {3, 'P', 'P'},
                          {4, 'M', 'M'}, {5, 'P', 'M'}, {6, 'M', 'P'}, {7, 0, 0}};
    struct Move {
        int target;
        int steps;  // signed
    };
    // Range 0..10 from 5: up and down in the middle, then to the maximum and
    // to the minimum, where P and M are skipped.
    const Move moves[] = {{7, 2}, {5, -2}, {10, 5}, {0, -10}};
    LensRig rig(nativeModel);
    for (const auto& m : modes) {
        const auto zoom = rig.axis(0);
        zoom->setParams(0, true, 50, m.mode);
        zoom->setRange(0, 10);
        place(rig, *zoom, 5);
        for (const auto& move : moves) {
            const bool up = move.steps > 0;
            const char pattern = up ? m.up : m.down;
            Sent expected = times(up ? move.steps : -move.steps, up ? "AZ+" : "AZ-");
            if (pattern == 'P' && move.target != 10) {
                expected.insert(expected.end(), {"AZ+", "AZ-"});
            } else if (pattern == 'M' && move.target != 0) {
                expected.insert(expected.end(), {"AZ-", "AZ+"});
            }
            std::string lines = "- absolute zoom: moving to position " +
                                std::to_string(move.target) + "/10 (" + (up ? "+" : "") +
                                std::to_string(move.steps) + " steps)\n";
            if (m.mode != 0) {
                lines += "- absolute zoom: locking in (mode " + std::to_string(m.mode) + ")\n";
            }
            const std::string label =
                "mode " + std::to_string(m.mode) + " to " + std::to_string(move.target);
            zoom->handle(Command("ZOOMX " + std::to_string(move.target)), rig.motion());
            EXPECT_EQ(console([&] { zoom->runMove(rig.motion()); }), lines) << label;
            EXPECT_EQ(rig.next(expected.size()), expected) << label;
            EXPECT_EQ(zoom->stateText(), std::to_string(move.target) + "/10") << label;
        }
        // A lock-in follows a move only.
        EXPECT_EQ(console([&] { zoom->runMove(rig.motion()); }), "");
    }
    EXPECT_EQ(rig.rest(), Sent{});
}

TEST(LensAxis, MoveToStoredResetsOrOnlySetsTheTarget) {
    struct Case {
        bool resetOnLoadMem;
        int position;  // -1: never placed
        std::string pending;
        int stored;
        bool resets;
        std::string state;
    };
    const Case cases[] = {
        {true, 2000, "", 2000, false, "2000/5000"},
        {true, 5000, "", 9000, false, "5000/5000"},  // the clamped position is the target
        {true, 100, "ZOOMX 2000", 2000, false, "100/5000>2000"},
        {true, 2000, "", 9000, true, "0/5000>5000"},
        {true, 100, "", 2000, true, "0/5000>2000"},
        {true, -1, "", 2000, true, "0/5000>2000"},
        {false, 100, "", 2000, false, "100/5000>2000"},
        {false, 100, "", -1, false, "100/5000>0"},  // a slot with an undefined position
        {false, -1, "", 2000, true, "0/5000>2000"},
    };
    LensRig rig(nativeModel);
    for (const auto& c : cases) {
        const auto zoom = rig.axis(0);
        zoom->setParams(0, c.resetOnLoadMem, 50, 0);
        zoom->setRange(0, 5000);
        if (c.position >= 0) {
            place(rig, *zoom, c.position);
        }
        if (!c.pending.empty()) {
            zoom->handle(Command(c.pending), rig.motion());
        }
        const std::string label = std::to_string(c.resetOnLoadMem) + " " +
                                  std::to_string(c.position) + " to " + std::to_string(c.stored);
        zoom->moveToStored(c.stored, rig.motion());
        EXPECT_EQ(zoom->stateText(), c.state) << label;
        EXPECT_EQ(rig.rest(), c.resets ? Sent{"ZOOMRESET"} : Sent{}) << label;
    }
}

}  // namespace
}  // namespace qel
