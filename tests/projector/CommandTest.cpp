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
        std::string fault = "";  // why the word after the arguments failed
    };
    const Case cases[] = {
        {"FOCUS 100", "FOCUS", {"100"}, "FOCUS (100)", true},
        {"FOCUS 100 200", "FOCUS", {"100", "200"}, "FOCUS (100,200)", true},
        // A word that fails ends the arguments: the next would take its place.
        {"FOCUS abc 5", "FOCUS", {}, "FOCUS", true, "argument 1 \"abc\" is not an integer"},
        {"FOCUS -5 +7 -0 007 2147483647 -2147483648 12abc 3",
         "FOCUS",
         {"-5", "+7", "-0", "007", "2147483647", "-2147483648"},
         "FOCUS (-5,+7,-0,007,2147483647,-2147483648)",
         true,
         "argument 7 \"12abc\" is not an integer"},
        {"BRIGHTNESS 99999999999",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"99999999999\" is beyond the 32-bit range"},
        {"BRIGHTNESS 2147483648",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"2147483648\" is beyond the 32-bit range"},
        {"BRIGHTNESS 5 -2147483649",
         "BRIGHTNESS",
         {"5"},
         "BRIGHTNESS (5)",
         true,
         "argument 2 \"-2147483649\" is beyond the 32-bit range"},
        {"BRIGHTNESS 0x50",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"0x50\" is not an integer"},
        {"BRIGHTNESS 1e2",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"1e2\" is not an integer"},
        {"BRIGHTNESS 1.0",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"1.0\" is not an integer"},
        {"BRIGHTNESS -",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"-\" is not an integer"},
        {"BRIGHTNESS +-1",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"+-1\" is not an integer"},
        {"SHON 1", "SHON", {}, "SHON", true},
        {"KEYSTONEVERT 1,5", "KEYSTONEVERT", {"1,5"}, "KEYSTONEVERT (1,5)", true},
        {"KEYSTONEVERT 1.5 -0.25 3e2 .5 5. -1,25E-1 +2e+2 1e-400 abc",
         "KEYSTONEVERT",
         {"1.5", "-0.25", "3e2", ".5", "5.", "-1,25E-1", "+2e+2", "1e-400"},
         "KEYSTONEVERT (1.5,-0.25,3e2,.5,5.,-1,25E-1,+2e+2,1e-400)",
         true,
         "argument 9 \"abc\" is not a decimal number"},
        {"KEYSTONEVERT 1e400",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"1e400\" is too large"},
        {"KEYSTONEVERT -1,5e999",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"-1,5e999\" is too large"},
        // No value for the projector is made of these.
        {"KEYSTONEVERT nan",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"nan\" is not a decimal number"},
        {"KEYSTONEVERT 2 -NaN",
         "KEYSTONEVERT",
         {"2"},
         "KEYSTONEVERT (2)",
         true,
         "argument 2 \"-NaN\" is not a decimal number"},
        {"KEYSTONEVERT inf",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"inf\" is not a decimal number"},
        {"KEYSTONEVERT -INFINITY",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"-INFINITY\" is not a decimal number"},
        {"KEYSTONEVERT 0x1p3",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"0x1p3\" is not a decimal number"},
        {"KEYSTONEVERT 1.5.2",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"1.5.2\" is not a decimal number"},
        {"KEYSTONEVERT 1,5,",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"1,5,\" is not a decimal number"},
        {"KEYSTONEVERT 1e",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"1e\" is not a decimal number"},
        {"KEYSTONEVERT 2e+",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"2e+\" is not a decimal number"},
        {"KEYSTONEVERT .e5",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \".e5\" is not a decimal number"},
        {"KEYSTONEVERT ,",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \",\" is not a decimal number"},
        {"KEYSTONEVERT 1.5x",
         "KEYSTONEVERT",
         {},
         "KEYSTONEVERT",
         true,
         "argument 1 \"1.5x\" is not a decimal number"},
        // Neither the display text nor a fault carries raw control bytes.
        {"BRIGHTNESS 5\x1b[2J",
         "BRIGHTNESS",
         {},
         "BRIGHTNESS",
         true,
         "argument 1 \"5\\x1b[2J\" is not an integer"},
        {"\x1b]0;OWNED\x07 1", "\x1b]0;OWNED\x07", {}, "\\x1b]0;OWNED\\x07", false},
        {"RAW 0d 0A", "RAW", {"0d0A"}, "RAW (0d0A)", true},
        {"RAW 0D0", "RAW", {}, "RAW", true, "argument 1 \"0D0\" is not pairs of hex digits"},
        {"RAW 0G", "RAW", {}, "RAW", true, "argument 1 \"0G\" is not pairs of hex digits"},
        {"RAW 0x0D", "RAW", {}, "RAW", true, "argument 1 \"0x0D\" is not pairs of hex digits"},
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
        EXPECT_EQ(command.malformedArgument(100), c.fault) << c.line;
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
