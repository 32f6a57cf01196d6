#include "StringUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace qel {
namespace {

using namespace std::string_literals;

struct BytesCase {
    std::string input;
    std::string expected;
};

TEST(StringUtil, TrimRemovesOnlyTheTrimSetAtBothEnds) {
    const BytesCase cases[] = {
        {" \t\r\n \n", ""},   {"", ""}, {"abc", "abc"}, {" \tkey = a b\r\n", "key = a b"},
        {"\va\v", "\va\v"},  // vertical tab is not in the set
        {"\0x\0"s, "\0x\0"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::trim(c.input), c.expected) << StringUtil::escape(c.input);
    }
}

TEST(StringUtil, EscapeAndHexListShowEveryByte) {
    struct Case {
        std::string bytes;
        std::string escaped;
        std::string hex;
    };
    const Case cases[] = {
        {"A\x0d\xff", "A\\x0d\\xff", "[41 0d ff]"},
        {"\x7f", "\\x7f", "[7f]"},
        {"\0"s, "\\x00", "[00]"},
        {"", "", "[]"},
        {" \\~\x1f", " \\~\\x1f", "[20 5c 7e 1f]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::escape(c.bytes), c.escaped);
        EXPECT_EQ(StringUtil::hexList(c.bytes), c.hex);
    }
}

TEST(StringUtil, UnescapeDecodesHexEscapesAndCopiesTheRest) {
    const BytesCase cases[] = {
        {"A\\x0d\\xFF", "A\x0d\xff"},
        {"A\\q", "A\\q"},
        {"A\\x4", "A\\x4"},  // a backslash among the last three characters
        {"\\x4g", "\x04"},   // the g is consumed with the escape
        {"\\X41\\x42", "AB"},
        {"\\\\x41", "\\A"},  // the second backslash starts the escape
        {"\\x00z", "\0z"s},
        {"\\x 1", "\x01"},  // the conversion skips a leading blank
        {"\\x-1", "\xff"},  // and takes a sign: the low 8 bits remain
        {"pon\\x0d", "pon\r"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::unescape(c.input), c.expected) << c.input;
    }
}

TEST(StringUtil, UnescapeFailsOnAnEscapeWithoutHexDigits) {
    for (const std::string bad : {"\\xzz", "ab\\xg1", "\\x+z"}) {
        try {
            StringUtil::unescape(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "stoi");
        }
    }
}

TEST(StringUtil, SleepMsSleepsSecondsAndMillisecondsInOneCall) {
    // An unsplit duration (1100000000 ns) would make the sleep fail at once.
    const auto begin = std::chrono::steady_clock::now();
    sleepMs(1100);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1100));
}

}  // namespace
}  // namespace qel
