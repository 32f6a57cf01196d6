#include "Command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using Arguments = std::vector<std::string>;

TEST(Command, ParsesNamesArgumentsAndDisplayText) {
    struct Case {
        std::string line;
        std::string name;
        Arguments arguments;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"FOCUS 100", "FOCUS", {"100"}, "FOCUS (100)", true},
        {"FOCUS 100 200", "FOCUS", {"100", "200"}, "FOCUS (100,200)", true},
        {"FOCUS abc 5", "FOCUS", {"5"}, "FOCUS (5)", true},
        {"FOCUS -5 +7 12abc - 2147483647 2147483648 -2147483649",
         "FOCUS",
         {"-5", "+7", "12abc", "2147483647"},
         "FOCUS (-5,+7,12abc,2147483647)",
         true},
        {"SHON 1", "SHON", {}, "SHON", true},
        {"KEYSTONEVERT 1,5", "KEYSTONEVERT", {"1,5"}, "KEYSTONEVERT (1,5)", true},
        {"KEYSTONEVERT 1.5 -0.25 3e2 abc 1e999 inf",
         "KEYSTONEVERT",
         {"1.5", "-0.25", "3e2", "inf"},
         "KEYSTONEVERT (1.5,-0.25,3e2,inf)",
         true},
        // No value for the projector can be made of "nan", in any spelling.
        {"KEYSTONEVERT nan NaN -NAN +nan nan(1) nanx 2",
         "KEYSTONEVERT",
         {"2"},
         "KEYSTONEVERT (2)",
         true},
        {"KEYSTONEVERT -inf INFINITY",
         "KEYSTONEVERT",
         {"-inf", "INFINITY"},
         "KEYSTONEVERT (-inf,INFINITY)",
         true},
        // The display text carries no raw control bytes; the arguments stay as received.
        {"BRIGHTNESS 5\x1b[2J", "BRIGHTNESS", {"5\x1b[2J"}, "BRIGHTNESS (5\\x1b[2J)", true},
        {"\x1b]0;OWNED\x07 1", "\x1b]0;OWNED\x07", {}, "\\x1b]0;OWNED\\x07", false},
        {"FOCUS 7\x7f\xc3\xa9", "FOCUS", {"7\x7f\xc3\xa9"}, "FOCUS (7\\x7f\\xc3\\xa9)", true},
        {"RAW 0d 0A", "RAW", {"0d0A"}, "RAW (0d0A)", true},
        {"RAW 0D0", "RAW", {}, "RAW", true},
        {"RAW 0G", "RAW", {}, "RAW", true},
        {"RAW 0 D", "RAW", {"0D"}, "RAW (0D)", true},
        {"RAW", "RAW", {}, "RAW", true},
        {"focus 10", "focus", {}, "focus", false},
        {" \t ZOOM \t 250 \r", "ZOOM", {"250"}, "ZOOM (250)", true},
        {"STATUS\r", "STATUS", {}, "STATUS", true},
        // Blank space is the C locale's six characters; no other byte parts words.
        {"ZOOM\v1\f2\n", "ZOOM", {"1", "2"}, "ZOOM (1,2)", true},
        {"ZOOM\xa0"
         "5",
         "ZOOM\xa0"
         "5",
         {},
         "ZOOM\\xa05",
         false},
        {"", "", {}, "", false},
        {" \t\r\n", "", {}, "", false},
        {"Z+++", "Z+++", {}, "Z+++", true},
    };
    for (const auto& c : cases) {
        const Command command(c.line);
        EXPECT_EQ(command.name(), c.name) << c.line;
        EXPECT_EQ(command.arguments(), c.arguments) << c.line;
        EXPECT_EQ(command.text(), c.text) << c.line;
        EXPECT_EQ(command.isValid(), c.valid) << c.line;
    }
}

TEST(Command, ACommandOfTheCatalogueKnowsItsRow) {
    EXPECT_TRUE(Command("MEMLOAD 3").is(CommandId::loadMemory));
    EXPECT_FALSE(Command("memload 3").is(CommandId::loadMemory));
    EXPECT_EQ(Command("KEYSTONEVERT 1.5").info().argument, ArgumentType::decimal);
    EXPECT_TRUE(Command("SETDELAY").takesArguments());
    EXPECT_FALSE(Command("SHON").takesArguments());
    EXPECT_FALSE(Command("focus").takesArguments());

    // Built from its id, without a line.
    const Command reset(CommandId::zoomReset);
    EXPECT_EQ(reset.name(), "ZOOMRESET");
    EXPECT_EQ(reset.text(), "ZOOMRESET");
    EXPECT_TRUE(reset.arguments().empty());
    EXPECT_TRUE(reset.is(CommandId::zoomReset));
}

}  // namespace
}  // namespace qel
