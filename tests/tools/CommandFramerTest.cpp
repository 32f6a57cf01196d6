#include "CommandFramer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

using namespace std::chrono_literals;
using Clock = CommandFramer::Clock;
using Commands = std::vector<std::string>;

TEST(CommandFramer, CutsAtTheTerminatorInsideAndAcrossChunks) {
    CommandFramer framer('\r', 50ms);
    const Clock::time_point t0{};
    EXPECT_EQ(framer.add("SHON\rPO", t0), (Commands{"SHON\r"}));
    EXPECT_EQ(framer.deadline(), t0 + 50ms);
    EXPECT_EQ(framer.add("N\r\r", t0 + 10ms), (Commands{"PON\r", "\r"}));
    EXPECT_EQ(framer.deadline(), std::nullopt);
    EXPECT_EQ(framer.expire(t0 + 1h), std::nullopt);
    EXPECT_EQ(framer.add("", t0 + 20ms), Commands{});
    EXPECT_EQ(framer.deadline(), std::nullopt);
}

TEST(CommandFramer, TheQuietGapCountsFromTheLastByte) {
    CommandFramer framer(std::nullopt, 50ms);
    const Clock::time_point t0{};
    EXPECT_EQ(framer.add("A\r", t0), Commands{});
    EXPECT_EQ(framer.add("B", t0 + 30ms), Commands{});
    EXPECT_EQ(framer.deadline(), t0 + 80ms);
    EXPECT_EQ(framer.expire(t0 + 79ms), std::nullopt);
    EXPECT_EQ(framer.expire(t0 + 80ms), "A\rB");
    EXPECT_EQ(framer.deadline(), std::nullopt);

    // What is left behind a terminator waits for the gap too.
    CommandFramer cut(';', 50ms);
    EXPECT_EQ(cut.add("X;Y", t0), (Commands{"X;"}));
    EXPECT_EQ(cut.expire(t0 + 50ms), "Y");
    EXPECT_EQ(cut.add("Z", t0 + 60ms), Commands{});
    EXPECT_EQ(cut.flush(), "Z");
    EXPECT_EQ(cut.flush(), "");
}

}  // namespace
}  // namespace qel
