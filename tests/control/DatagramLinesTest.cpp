#include "DatagramLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using Lines = std::vector<std::string>;

TEST(DatagramLines, SplitsAtEachLineFeed) {
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"STATUS", {"STATUS"}},
        {"STATUS\n", {"STATUS"}},
        {"FOCUS 100\nSTATUS\n", {"FOCUS 100", "STATUS"}},
        {"STATUS\r\nSHON\r\n", {"STATUS\r", "SHON\r"}},
        {"\n\nA\n\n", {"", "", "A", ""}},
        {std::string("A\0B\nC", 5), {std::string("A\0B", 3), "C"}},
    };
    for (const auto& [datagram, lines] : cases) {
        EXPECT_EQ(DatagramLines::split(datagram), lines) << datagram;
    }
}

}  // namespace
}  // namespace qel
