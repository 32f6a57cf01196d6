#include "Command.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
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

TEST(Command, TheCatalogueHas108NamesAnd59ArgumentTypes) {
    const auto& names = Command::names();
    EXPECT_EQ(names.size(), 108u);
    std::set<std::string> distinct;
    for (const auto& [identifier, name] : names) {
        EXPECT_EQ(identifier.rfind("CMD_", 0), 0u) << identifier;
        distinct.insert(name);
        EXPECT_TRUE(Command(name).isValid()) << name;
    }
    EXPECT_EQ(distinct.size(), 108u);

    std::map<std::string, int> perType;
    for (const auto& [name, type] : Command::argumentTypes()) {
        EXPECT_EQ(distinct.count(name), 1u) << name;
        ++perType[type];
    }
    EXPECT_EQ(perType, (std::map<std::string, int>{{"integer", 50}, {"decimal", 8}, {"raw", 1}}));
}

TEST(Command, IdentifiersNamesAndArgumentTypes) {
    struct Case {
        std::string identifier;
        std::string name;
        bool takesArguments;
    };
    const Case cases[] = {
        {"CMD_POWER_OFF", "OFF", false},
        {"CMD_ZOOM_ABS", "ZOOM", true},
        {"CMD_SHUTTER_ON", "SHON", false},
        {"CMD_RAW", "RAW", true},
        {"CMD_KEYSTONE_VERTICAL", "KEYSTONEVERT", true},
        {"CMD_FOCUS_PLUS3", "F+++", false},
        {"CMD_SET_DELAY", "SETDELAY", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Command::nameOf(c.identifier), c.name);
        EXPECT_EQ(Command(c.name).takesArguments(), c.takesArguments) << c.name;
    }
    EXPECT_EQ(Command::nameOf("ZOOM"), "");
    EXPECT_EQ(Command::nameOf("cmd_power_off"), "");
    EXPECT_FALSE(Command("focus").takesArguments());
    EXPECT_TRUE(Command("MEMLOAD 3").is("MEMLOAD"));
    EXPECT_FALSE(Command("MEMLOAD 3").is("memload"));
}

}  // namespace
}  // namespace qel
