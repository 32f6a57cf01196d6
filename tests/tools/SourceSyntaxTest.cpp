#include "SourceSyntax.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace qel {
namespace {

using Values = std::vector<std::string>;

TEST(SourceSyntax, SplitsWordsStringsAndComments) {
    struct Case {
        std::string line;
        Values values;
    };
    const Case cases[] = {
        {"", {}},
        {" \t # only a comment", {}},
        {"command ON \"PON\\r\"", {"command", "ON", "PON\r"}},
        {"\tcommand  ON\t\"P O N\"#comment", {"command", "ON", "P O N"}},
        {"a \"#not a comment\" b#c", {"a", "#not a comment", "b"}},
        {"\"\" \"\\\"\" \\x41\\x62", {"", "\"", "Ab"}},
        {"trailing blanks \r", {"trailing", "blanks"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceSyntax::split(c.line), c.values) << c.line;
    }
}

TEST(SourceSyntax, QuotedAndPlainValuesSplitBackUnchanged) {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(SourceSyntax::split(SourceSyntax::quote(one)), Values{one}) << byte;
        EXPECT_EQ(SourceSyntax::split(SourceSyntax::word(one)), Values{one}) << byte;
    }
    EXPECT_EQ(SourceSyntax::split(SourceSyntax::quote(everyByte)), Values{everyByte});

    EXPECT_EQ(SourceSyntax::quote(std::string("\0\r\n\t\"\\~\x7f\xff", 9)),
              "\"\\x00\\r\\n\\t\\\"\\\\~\\x7f\\xff\"");
    EXPECT_EQ(SourceSyntax::word("Z+++"), "Z+++");
    EXPECT_EQ(SourceSyntax::word("Studio 4K"), "\"Studio 4K\"");
    for (const std::string value : {"", "a#b", "a\"b", "a\\b", "\xe4"}) {
        EXPECT_EQ(SourceSyntax::word(value), SourceSyntax::quote(value)) << value;
    }
}

TEST(SourceSyntax, FixedPointTextsAndBack) {
    struct Case {
        std::int32_t raw;
        int digits;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, "0"},
        {-5, 2, "-0.05"},
        {500, 2, "5.00"},
        {7, 3, "0.007"},
        {-1234, 1, "-123.4"},
        {INT_MIN, 1, "-214748364.8"},
        {INT_MAX, 15, "0.000002147483647"},
        {INT_MIN, 0, "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceSyntax::fixedPoint(c.raw, c.digits), c.text);
        EXPECT_EQ(SourceSyntax::parseFixedPoint(c.text, c.digits), c.raw) << c.text;
    }
    EXPECT_EQ(SourceSyntax::parseFixedPoint("+1.5", 3), 1500);
    EXPECT_EQ(SourceSyntax::parseFixedPoint("-0", 2), 0);
    for (const std::string bad :
         {"", "-", "1.", ".5", "1.2.3", "1e3", "0x10", " 1", "2147483648"}) {
        EXPECT_THROW(SourceSyntax::parseFixedPoint(bad, 0), SourceSyntax::Error) << bad;
    }
}

}  // namespace
}  // namespace qel
