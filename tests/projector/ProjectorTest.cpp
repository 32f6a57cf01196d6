#include "Projector.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "TestModels.h"

namespace qel {
namespace {

using namespace std::string_literals;
using Argument = Projector::Argument;

Argument arg(int pos, int len, char type, int min = -999, int max = 999) {
    return test::TestModels::argument(pos, len, type, min, max);
}

TEST(Projector, BuildsTheWorkedExampleModel) {
    const Projector model = test::TestModels::workedExample();
    const std::map<std::string, std::string> cases = {
        {"BRIGHTNESS 50", "\x42\x52\x54\x3d\x30\x35\x30\x0d"},
        {"BRIGHTNESS 150", "BRT=100\r"},
        {"BRIGHTNESS -5", "BRT=000\r"},
        {"BRIGHTNESS 7 8", "BRT=007\r"},  // no definition for argument 2
        {"BRIGHTNESS 7 x", "BRT=007\r"},  // nor for a word that is none
        {"ON", "PON\r"},
        {"ON 5", "PON\r"},
    };
    for (const auto& [line, bytes] : cases) {
        EXPECT_EQ(model.build(Command(line)), bytes) << line;
    }
    EXPECT_TRUE(model.hasCommand("OFF"));
    EXPECT_FALSE(model.hasCommand("SHON"));
}

// The sample models' fields: the worked example's level, and the binary
// contrast, the decimal keystone and the two-field geometry of the one with
// a byte sum.
TEST(Projector, ACommandWhoseArgumentsDoNotFillItsFieldsIsRefused) {
    const Projector level = test::TestModels::workedExample();
    const Projector sum(
        "Studio 4K",
        {{"CONTRAST", "\x02\x21\x00\x00\x02"s}, {"KEYSTONEVERT", "KSV=;"}, {"GEOMETRY", "FS;"}},
        {{"CONTRAST", {{1, arg(5, 2, 'I', 0, 4000)}}},
         {"KEYSTONEVERT", {{1, arg(4, 0x12, 'D', -400, 400)}}},
         {"GEOMETRY", {{1, arg(1, 4, 'A', 0, 9999)}, {2, arg(2, 2, 'B', -20, 20)}}}},
        Projector::checksumByteSum);
    struct Case {
        const Projector& model;
        std::string line;
        std::string refusal;  // the bytes when empty
        std::string bytes;
    };
    const Case cases[] = {
        {level, "BRIGHTNESS", "argument 1 is missing", ""},
        {level, "BRIGHTNESS abc", "argument 1 \"abc\" is not an integer", ""},
        {level, "BRIGHTNESS 99999999999", "argument 1 \"99999999999\" is beyond the 32-bit range",
         ""},
        {level, "BRIGHTNESS 0x50", "argument 1 \"0x50\" is not an integer", ""},
        {level, "BRIGHTNESS 1e2", "argument 1 \"1e2\" is not an integer", ""},
        {level, "BRIGHTNESS 2147483647", "", "BRT=100\r"},  // of its type: limited to the range
        {level, "SHON 1", "", ""},                          // not the model's
        {sum, "CONTRAST abc", "argument 1 \"abc\" is not an integer", ""},
        {sum, "CONTRAST 1200", "", "\x02\x21\x00\x00\x02\x04\xb0\xd9"s},
        {sum, "GEOMETRY x 7", "argument 1 \"x\" is not an integer", ""},
        {sum, "GEOMETRY 120", "argument 2 is missing", ""},
        {sum, "GEOMETRY 120 7 8 x", "", "F0120S+07;\x29"},  // beyond the fields: ignored
        {sum, "KEYSTONEVERT nan", "argument 1 \"nan\" is not a decimal number", ""},
        {sum, "KEYSTONEVERT 1e400", "argument 1 \"1e400\" is too large", ""},
        {sum, "KEYSTONEVERT 1e-400", "", "KSV=+00.0;\x55"},
        {sum, "KEYSTONEVERT 99", "", "KSV=+40.0;\x59"},
    };
    for (const auto& c : cases) {
        const Command command(c.line);
        EXPECT_EQ(c.model.refusal(command), c.refusal) << c.line;
        if (!c.model.hasCommand(command.name())) {
            continue;
        }
        try {
            EXPECT_EQ(c.model.build(command), c.bytes) << c.line;
            EXPECT_EQ(c.refusal, "") << c.line;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.refusal) << c.line;
        }
    }
    // A model that writes no argument into the template needs none.
    const Projector fixed("F", {{"CONTRAST", "C\r"}}, {}, 0);
    EXPECT_EQ(fixed.refusal(Command("CONTRAST abc")), "");
    EXPECT_EQ(fixed.build(Command("CONTRAST abc")), "C\r");
}

TEST(Projector, ByteSumChecksumFollowsEveryCommand) {
    const Projector model = test::TestModels::workedExample(Projector::checksumByteSum);
    EXPECT_EQ(model.build(Command("OFF")), "\x50\x4f\x46\x0d\xf2");
    EXPECT_EQ(model.build(Command("BRIGHTNESS 50")),
              "BRT=050\r"s + char(0x42 + 0x52 + 0x54 + 0x3d + 0x30 + 0x35 + 0x30 + 0x0d));
    const Projector empty("E", {{"ON", ""}}, {}, Projector::checksumByteSum);
    EXPECT_EQ(empty.build(Command("ON")), "\0"s);
    const Projector otherKind("K", {{"ON", "PON"}}, {}, 2);
    EXPECT_EQ(otherKind.build(Command("ON")), "PON");
}

TEST(Projector, ArgumentFormats) {
    struct Case {
        Argument argument;
        std::string line;  // BRIGHTNESS takes integers, KEYSTONEVERT decimals
        std::string bytes;
    };
    const Case cases[] = {
        {arg(1, 4, 'A'), "BRIGHTNESS 7", "T0007\r"},
        {arg(1, 4, 'A'), "BRIGHTNESS -7", "T00-7\r"},
        {arg(1, 1, 'A'), "BRIGHTNESS 123", "T123\r"},  // a width is a minimum
        {arg(1, 3, 'B'), "BRIGHTNESS 7", "T+007\r"},
        {arg(1, 3, 'B'), "BRIGHTNESS -7", "T-007\r"},
        {arg(1, 4, 'X'), "BRIGHTNESS 255", "T00ff\r"},
        {arg(1, 8, 'X'), "BRIGHTNESS -1", "Tffffffff\r"},
        {arg(1, 2, 'I'), "BRIGHTNESS 258", "T\x01\x02\r"},
        {arg(1, 6, 'I'), "BRIGHTNESS -2", "T\xff\xff\xff\xff\xff\xfe\r"},
        {arg(1, 6, 'I'), "BRIGHTNESS 258", "T\0\0\0\0\x01\x02\r"s},
        {arg(1, 0, 'I'), "BRIGHTNESS 258", "T\r"},
        {arg(1, 0, 'Z'), "BRIGHTNESS 42", "T42\r"},
        {arg(1, 5, 'Z'), "BRIGHTNESS 4000", "T999\r"},  // limited to max
        {arg(0, 3, 'A'), "BRIGHTNESS 5", "005T\r"},
        {arg(2, 3, 'A'), "BRIGHTNESS 5", "T\r005"},
        {arg(1, 0x21, 'D', -500, 500), "KEYSTONEVERT 1,234", "T+1.23\r"},
        {arg(1, 0x21, 'D', -500, 500), "KEYSTONEVERT 9", "T+5.00\r"},
        {arg(1, 0x21, 'D', -500, 500), "KEYSTONEVERT -9", "T-5.00\r"},
        {arg(1, 0x23, 'D', -99999, 99999), "KEYSTONEVERT 1.5", "T+001.50\r"},
        {arg(1, 0x23, 'D', -99999, 99999), "KEYSTONEVERT -12.125", "T-012.13\r"},
        {arg(1, 0x20, 'D', -99999, 99999), "KEYSTONEVERT 1.5", "T1.5\r"},
        {arg(1, 0x20, 'D', -99999, 99999), "KEYSTONEVERT 12.25", "T12\r"},
        {arg(1, 0x00, 'D', -99999, 99999), "KEYSTONEVERT 2.6", "T3\r"},
        // An integer format reads a decimal's integer part.
        {arg(1, 3, 'A'), "KEYSTONEVERT 1,5", "T001\r"},
        {arg(1, 3, 'A'), "KEYSTONEVERT -2.9", "T0-2\r"},
        {arg(1, 3, 'A'), "KEYSTONEVERT 1e2", "T100\r"},
        {arg(1, 3, 'A'), "KEYSTONEVERT .5", "T000\r"},
        {arg(1, 3, 'A'), "KEYSTONEVERT 1e300", "T999\r"},
    };
    for (const auto& c : cases) {
        const std::string name = Command(c.line).name();
        const Projector model("T", {{name, "T\r"}}, {{name, {{1, c.argument}}}}, 0);
        EXPECT_EQ(model.build(Command(c.line)), c.bytes)
            << c.line << " type " << char(c.argument.type) << " len " << c.argument.len;
    }
}

TEST(Projector, StreamSettingsCarryOverBetweenArgumentsOfOneCommand) {
    const Projector signs("T", {{"BRIGHTNESS", "T\r"}, {"CONTRAST", "T\r"}},
                          {{"BRIGHTNESS", {{1, arg(1, 2, 'B')}, {2, arg(1, 3, 'A')}}},
                           {"CONTRAST", {{1, arg(1, 3, 'A')}}}},
                          0);
    EXPECT_EQ(signs.build(Command("BRIGHTNESS 5 7")), "T+05+07\r");
    // Each command starts with a fresh stream.
    EXPECT_EQ(signs.build(Command("CONTRAST 7")), "T007\r");

    const Projector hex("T", {{"BRIGHTNESS", "T:\r"}},
                        {{"BRIGHTNESS", {{1, arg(1, 2, 'X')}, {2, arg(2, 0, 'Z')}}}}, 0);
    EXPECT_EQ(hex.build(Command("BRIGHTNESS 255 255")), "Tff:255\r");  // back to decimal

    const Projector fixedThenPlain(
        "T", {{"KEYSTONEVERT", "T:\r"}},
        {{"KEYSTONEVERT", {{1, arg(1, 0x11, 'D', -99, 99)}, {2, arg(2, 0x20, 'D', -999, 999)}}}},
        0);
    EXPECT_EQ(fixedThenPlain.build(Command("KEYSTONEVERT 1.5 2.5")), "T+1.5:+2.50\r");
}

TEST(Projector, DefinitionsThatDoNotFitTheTemplateRaiseTheirReason) {
    struct Case {
        std::map<int, Argument> arguments;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {{{1, arg(3, 2, 'A')}},
         "BRIGHTNESS 5",
         "argument 1 at position 3 lies beyond its 2-byte template"},
        {{{1, arg(2, 1, 'A')}, {2, arg(1, 1, 'A')}},
         "BRIGHTNESS 5 6",
         "argument 2 at position 1 lies before the previous argument at 2"},
    };
    for (const auto& c : cases) {
        const std::string name = Command(c.line).name();
        const Projector model("T", {{name, "T\r"}}, {{name, c.arguments}}, 0);
        try {
            model.build(Command(c.line));
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.reason) << c.line;
        }
    }
}

TEST(Projector, AmpersandOverridesTakeOverAnotherCommand) {
    Projector model(
        "T", {{"Z+", "ZP1"}, {"Z+++", "ZP3"}, {"BRIGHTNESS", "B=\r"}, {"CONTRAST", "C=\r"}},
        {{"BRIGHTNESS", {{1, arg(2, 3, 'A')}}}, {"CONTRAST", {{1, arg(2, 2, 'X')}}}}, 0);
    model.applyOverrides({
        {"CMD_ZOOM_PLUS", "&CMD_ZOOM_PLUS3"},          // target present
        {"CMD_CONTRAST", "&CMD_BRIGHTNESS"},           // takes the target's arguments
        {"CMD_SHARPNESS", "&CMD_SHUTTER_ON"},          // target the model lacks
        {"CMD_NOT_AN_IDENTIFIER", "&CMD_ZOOM_PLUS3"},  // ignored
    });
    EXPECT_EQ(model.build(Command("Z+")), "ZP3");
    EXPECT_EQ(model.build(Command("CONTRAST 255")), "B=255\r");
    EXPECT_TRUE(model.hasCommand("SHON"));
    EXPECT_TRUE(model.hasCommand("SHARPNESS"));
    EXPECT_EQ(model.build(Command("SHARPNESS 5")), "");
    EXPECT_EQ(model.build(Command("SHON")), "");
    EXPECT_EQ(model.commands().size(), 6u);

    // A target without argument definitions leaves the command's own.
    Projector keeps("T", {{"BRIGHTNESS", "B=\r"}, {"ON", "ON=\r"}},
                    {{"BRIGHTNESS", {{1, arg(2, 3, 'A')}}}}, 0);
    keeps.applyOverrides({{"CMD_BRIGHTNESS", "&CMD_POWER_ON"}});
    EXPECT_EQ(keeps.build(Command("BRIGHTNESS 7")), "ON007=\r");
}

TEST(Projector, OtherOverridesAreLiteralTemplates) {
    Projector model = test::TestModels::workedExample();
    model.applyOverrides({{"CMD_POWER_ON", "PON\\x0d"},
                          {"CMD_SHUTTER_ON", "SH\\x001"},
                          {"CMD_BRIGHTNESS", "BRIGHT:\\x0d"},
                          {"CMD_UNKNOWN", "ignored"}});
    EXPECT_EQ(model.build(Command("ON")), "PON\r");
    EXPECT_EQ(model.build(Command("SHON")), "SH\0"s + "1");
    EXPECT_EQ(model.build(Command("BRIGHTNESS 50")), "BRIG050HT:\r");  // keeps its arguments
    EXPECT_FALSE(model.hasCommand(""));

    Projector broken = test::TestModels::workedExample();
    try {
        broken.applyOverrides({{"CMD_POWER_ON", "PON\\xzz"}});
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "stoi");
    }
}

TEST(Projector, TheLineSettingsDumpAsTheSixParametersWithAlignedColons) {
    LineSettings line;
    line.baudrate = 9600;
    line.bytesize = 8;
    line.parity = 0;
    line.stopbits = 1;
    line.timeout = 500;
    line.delay = 100;
    testing::internal::CaptureStdout();
    line.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  baudrate: 9600\n"
              "  bytesize: 8\n"
              "     delay: 100\n"
              "    parity: 0\n"
              "  stopbits: 1\n"
              "   timeout: 500\n");
}

TEST(Projector, DumpListsCommandsAndArguments) {
    const Projector model("T",
                          {{"BRIGHTNESS", "BRT=\r"}, {"KEYSTONEVERT", "K\x00"s}, {"ON", "PON\r"}},
                          {{"BRIGHTNESS", {{1, arg(4, 3, 'A', 0, 100)}, {2, arg(4, 2, 'X', 0, 9)}}},
                           {"KEYSTONEVERT", {{1, arg(1, 0x21, 'D', -500, 250)}}}},
                          1);
    testing::internal::CaptureStdout();
    model.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  checksum: 1\n"
              "  commands: \n"
              "    BRIGHTNESS -> BRT=\\x0d\n"
              "                    arg: 1 type: A pos: 4 min: 0 max: 100 len: 3\n"
              "                    arg: 2 type: X pos: 4 min: 0 max: 9 len: 2\n"
              "    KEYSTONEVERT -> K\\x00\n"
              "                    arg: 1 type: D pos: 1 min: -5 max: 2.5 len: 1.2\n"
              "            ON -> PON\\x0d\n");
}

}  // namespace
}  // namespace qel
