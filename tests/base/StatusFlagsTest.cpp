#include "StatusFlags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

TEST(StatusFlags, TextFollowsTheFlagsFromTheFirstReading) {
    // Nothing in this test program touched the flags before: the fresh state.
    EXPECT_EQ(StatusFlags::flagsText(), "HELO ");

    struct Step {
        std::function<void()> change;
        std::string text;
    };
    const Step steps[] = {
        {[] { StatusFlags::setDumb(true); }, "HELO DUMB "},
        {[] { StatusFlags::clearFlags(); }, "DUMB "},
        {[] { StatusFlags::setLcu(); }, "LCU DUMB "},
        {[] { StatusFlags::setDebug(true); }, "LCU DUMB DEBUG"},
        {[] { StatusFlags::setHelo(); }, "HELO LCU DUMB DEBUG"},
        {[] { StatusFlags::setDumb(false); }, "HELO LCU DEBUG"},
        {[] { StatusFlags::clearFlags(); }, "DEBUG"},
        {[] { StatusFlags::setDebug(false); }, ""},
        {[] {
             StatusFlags::setOffline(true);
             StatusFlags::setHelo();
         },
         "HELO OFFLINE "},
        {[] { StatusFlags::clearFlags(); }, "OFFLINE "},  // the line's state is no news to clear
        {[] { StatusFlags::setOffline(false); }, ""},
        {[] {
             StatusFlags::setLcu();
             StatusFlags::setDumb(true);
             StatusFlags::setOffline(true);
         },
         "LCU DUMB OFFLINE "},
        {[] { StatusFlags::reset(); }, "HELO "},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(StatusFlags::flagsText(), step.text);
    }
}

TEST(StatusFlags, AReaderNeverSeesAHalfUpdatedText) {
    StatusFlags::reset();
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            StatusFlags::setLcu();
            StatusFlags::setDebug(true);
            StatusFlags::clearFlags();
            StatusFlags::setDebug(false);
        }
    });
    const std::vector<std::string> possible = {
        "HELO ", "LCU ", "LCU DEBUG", "DEBUG", "", "HELO LCU ", "HELO LCU DEBUG", "HELO DEBUG"};
    for (int i = 0; i < 2000; ++i) {
        const std::string text = StatusFlags::flagsText();
        ASSERT_NE(std::find(possible.begin(), possible.end(), text), possible.end()) << text;
    }
    writer.join();
    StatusFlags::reset();
}

}  // namespace
}  // namespace qel
