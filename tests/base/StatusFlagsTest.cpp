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
    StatusFlags flags;
    EXPECT_EQ(flags.text(), "HELO ");  // a fresh start

    struct Step {
        std::function<void()> change;
        std::string text;
    };
    const Step steps[] = {
        {[&] { flags.setDumb(true); }, "HELO DUMB "},
        {[&] { flags.clearFlags(); }, "DUMB "},
        {[&] { flags.setLcu(); }, "LCU DUMB "},
        {[&] { flags.setDebug(true); }, "LCU DUMB DEBUG"},
        {[&] { flags.setHelo(); }, "HELO LCU DUMB DEBUG"},
        {[&] { flags.setDumb(false); }, "HELO LCU DEBUG"},
        {[&] { flags.clearFlags(); }, "DEBUG"},
        {[&] { flags.setDebug(false); }, ""},
        {[&] {
             flags.setOffline(true);
             flags.setHelo();
         },
         "HELO OFFLINE "},
        {[&] { flags.clearFlags(); }, "OFFLINE "},  // the line's state is no news to clear
        {[&] { flags.setOffline(false); }, ""},
        {[&] {
             flags.setLcu();
             flags.setDumb(true);
             flags.setOffline(true);
         },
         "LCU DUMB OFFLINE "},
        {[&] { flags.reset(); }, "HELO "},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(flags.text(), step.text);
    }
}

TEST(StatusFlags, AReaderNeverSeesAHalfUpdatedText) {
    StatusFlags flags;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            flags.setLcu();
            flags.setDebug(true);
            flags.clearFlags();
            flags.setDebug(false);
        }
    });
    const std::vector<std::string> possible = {
        "HELO ", "LCU ", "LCU DEBUG", "DEBUG", "", "HELO LCU ", "HELO LCU DEBUG", "HELO DEBUG"};
    for (int i = 0; i < 2000; ++i) {
        const std::string text = flags.text();
        ASSERT_NE(std::find(possible.begin(), possible.end(), text), possible.end()) << text;
    }
    writer.join();
}

}  // namespace
}  // namespace qel
