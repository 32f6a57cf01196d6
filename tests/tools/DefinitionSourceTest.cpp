#include "DefinitionSource.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Command.h"
#include "DefinitionWriter.h"
#include "ProjectorDefinitionFile.h"
#include "SourceFixtures.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::compiledFile;
using test::TempDir;
using Model = DefinitionModel;

std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 3) {
        bytes += static_cast<char>(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

// The serial bytes the daemon builds for a command line.
std::string sent(const std::unique_ptr<Projector>& projector, const std::string& line) {
    return projector->build(Command(line));
}

Model compile(const std::string& source) {
    return DefinitionSource::compile(source, "models.qeldef");
}

TEST(DefinitionSource, TheModelP1ComesOutByteForByte) {
    const std::string expected = bytesOf(
        // header
        "77 81 6A CD CC DF 2A 00 0D 00 01 00 00 00 18 00 03 00 07 00 01 00 "
        // command list: 1 ON, 2 OFF, 3 BRIGHTNESS
        "01 00 02 4F 4E 02 00 03 4F 46 46 03 00 0A 42 52 49 47 48 54 4E 45 53 53 "
        // projector list: P1 at 53, 51 bytes
        "35 00 33 00 02 50 31 "
        // fixed part, three command records, one argument record
        "80 25 00 00 E8 03 64 00 03 00 01 08 10 00 "
        "01 00 04 50 4F 4E 0D 02 00 04 50 4F 46 0D 03 00 05 42 52 54 3D 0D "
        "03 00 01 00 00 00 00 00 64 00 00 00 04 03 41");
    ASSERT_EQ(expected.size(), 104u);
    EXPECT_EQ(test::compiled(test::p1Source), expected);

    TempDir dir;
    ProjectorDefinitionFile file(compiledFile(dir, "p1.ccd", test::p1Source));
    const auto p1 = file.getProjector("P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(sent(p1, "BRIGHTNESS 50"), "BRT=050\r");
    EXPECT_EQ(file.getProjector("P2"), nullptr);
}

TEST(DefinitionSource, TheExampleModelsSendWhatTheirCommentsSay) {
    TempDir dir;
    const auto model = DefinitionSource::compileFile(QELDEF_EXAMPLE);
    ProjectorDefinitionFile file(dir.write("models.ccd", DefinitionWriter::write(model)));

    const auto p1 = file.getProjector("P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(sent(p1, "BRIGHTNESS 50"), "BRT=050\r");
    EXPECT_EQ(sent(p1, "ON"), "PON\r");

    const auto studio = file.getProjector("Studio 4K");
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(studio->checksum(), Projector::checksumByteSum);
    EXPECT_EQ(sent(studio, "CONTRAST 1200"), std::string("\x02\x21\x00\x00\x02\x04\xb0\xd9", 8));
    EXPECT_EQ(sent(studio, "Z+"), std::string("\x02\x20\x00\x00\x02\x00\x01\x25", 8));
    EXPECT_EQ(sent(studio, "AZ-"), std::string("\x02\x20\x00\x00\x02\x80\x01\xa5", 8));
    EXPECT_EQ(sent(studio, "Z---"), std::string("\x02\x20\x00\x00\x02\x80\x10\xb4", 8));
    EXPECT_EQ(sent(studio, "KEYSTONEVERT -3.25"), "KSV=-03.3;\x5d");
    EXPECT_EQ(sent(studio, "GEOMETRY 120 7"), "F0120S+07;\x29");
    const LineSettings line = file.getProjector("Studio 4K")->line();
    EXPECT_EQ(line.baudrate, 38400);
    EXPECT_EQ(line.parity, 2);
    EXPECT_EQ(line.stopbits, 2);
}

TEST(DefinitionSource, EscapesReachEveryByte) {
    const Model model = compile(
        "projector P1\n"
        "baudrate 9600\n"
        "command ON \"\\x00A\\xfF\\\"\\\\\\r\\n\\t\\0#Z\"  # a comment after a string\n"
        "command OFF P\\x4fF\\r\n"
        "command SHON \"\"\n"
        "command SHOFF \"two  blanks\"\r\n");
    ASSERT_EQ(model.projectors.size(), 1u);
    const auto& commands = model.projectors[0].commands;
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].bytes, std::string("\0A\xff\"\\\r\n\t\0#Z", 11));
    EXPECT_EQ(commands[1].bytes, "POF\r");
    EXPECT_EQ(commands[2].bytes, "");
    EXPECT_EQ(commands[3].bytes, "two  blanks");
}

TEST(DefinitionSource, NumbersCommandsInTheOrderTheyFirstAppear) {
    const Model model = compile(
        "projector B\n"
        "baudrate 9600\n"
        "command OFF \"0\"\n"
        "command FOCUS \"F\"\n"
        "argument FOCUS 2 type A pos 1 len 1 min 0 max 9\n"
        "argument FOCUS 1 type A pos 1 len 1 min 0 max 9\n"
        "projector A\n"
        "baudrate 9600\n"
        "command ZOOM \"Z\"\n"
        "argument ZOOM 1 type A pos 1 len 1 min 0 max 9\n"
        "command FOCUS \"G\"\n"
        "argument FOCUS 1 type A pos 1 len 1 min 0 max 9\n"
        "command OFF \"1\"\n");
    ASSERT_EQ(model.commandList.size(), 3u);
    EXPECT_EQ(model.commandList[0].name, "OFF");
    EXPECT_EQ(model.commandList[1].name, "FOCUS");
    EXPECT_EQ(model.commandList[2].name, "ZOOM");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(model.commandList[i].id, i + 1);
    }

    ASSERT_EQ(model.projectors.size(), 2u);
    EXPECT_EQ(model.projectors[0].name, "B");
    const auto& a = model.projectors[1];
    EXPECT_EQ(a.name, "A");
    ASSERT_EQ(a.commands.size(), 3u);
    EXPECT_EQ(a.commands[0].bytes, "1");
    EXPECT_EQ(a.commands[1].bytes, "G");
    EXPECT_EQ(a.commands[2].bytes, "Z");
    ASSERT_EQ(a.arguments.size(), 2u);
    EXPECT_EQ(a.arguments[0].id, 2);
    EXPECT_EQ(a.arguments[1].id, 3);
    const auto& b = model.projectors[0].arguments;
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].number, 1);
    EXPECT_EQ(b[1].number, 2);
}

TEST(DefinitionSource, LineSettingsAndTheirDefaults) {
    const Model model = compile(
        "projector Full\n"
        "baudrate 4000000\n"
        "bytesize 5\n"
        "parity odd\n"
        "stopbits 2\n"
        "timeout 65535\n"
        "delay 0\n"
        "checksum sum\n"
        "projector Bare\n"
        "baudrate 50\n");
    ASSERT_EQ(model.projectors.size(), 2u);
    const auto& full = model.projectors[0];
    EXPECT_EQ(full.baudrate, 4000000u);
    EXPECT_EQ(full.bytesize, 5);
    EXPECT_EQ(full.parity, 1);
    EXPECT_EQ(full.stopbits, 2);
    EXPECT_EQ(full.timeout, 65535);
    EXPECT_EQ(full.delay, 0);
    EXPECT_EQ(full.checksum, 1);
    const auto& bare = model.projectors[1];
    EXPECT_EQ(bare.baudrate, 50u);
    EXPECT_EQ(bare.bytesize, 8);
    EXPECT_EQ(bare.parity, 0);
    EXPECT_EQ(bare.stopbits, 1);
    EXPECT_EQ(bare.timeout, 0);
    EXPECT_EQ(bare.delay, 0);
    EXPECT_EQ(bare.checksum, 0);
    EXPECT_EQ(model.endianCheck, 1);
    EXPECT_EQ(model.compileDate, 0);
}

TEST(DefinitionSource, DecimalArgumentsGiveDigitsAroundThePoint) {
    struct Case {
        std::string fields;
        int len;
        std::int32_t min;
        std::int32_t max;
    };
    const Case cases[] = {
        {"len 1.2 min -5 max 5.00", 0x21, -500, 500},
        {"len 0.0 min -3 max +3", 0x00, -3, 3},
        {"len 15.15 min -0.000000000000001 max 0.000001", 0xff, -1, 1000000000},
        {"len 3.1 min -214748364.8 max 214748364.7", 0x13, INT_MIN, INT_MAX},
    };
    for (const auto& c : cases) {
        const std::string source = "projector P\nbaudrate 9600\ncommand KEYSTONEVERT \"T\\r\"\n" +
                                   std::string("argument KEYSTONEVERT 1 type D pos 1 ") + c.fields;
        const auto model = compile(source);
        const auto& argument = model.projectors.at(0).arguments.at(0);
        EXPECT_EQ(argument.len, c.len) << c.fields;
        EXPECT_EQ(argument.min, c.min) << c.fields;
        EXPECT_EQ(argument.max, c.max) << c.fields;
    }

    // The daemon reads them as the text means them.
    TempDir dir;
    ProjectorDefinitionFile file(
        compiledFile(dir, "d.ccd",
                     "projector P\nbaudrate 9600\ncommand KEYSTONEVERT \"T\\r\"\n"
                     "argument KEYSTONEVERT 1 type D pos 1 len 1.2 min -5 max 5\n"));
    const auto projector = file.getProjector("P");
    EXPECT_EQ(sent(projector, "KEYSTONEVERT 1,234"), "T+1.23\r");
    EXPECT_EQ(sent(projector, "KEYSTONEVERT 9"), "T+5.00\r");
}

TEST(DefinitionSource, FaultsNameTheFileAndLine) {
    struct Case {
        std::string source;
        std::string error;
    };
    const std::string p = "projector P1\nbaudrate 9600\n";  // lines 1 and 2
    const std::string brightness = p + "command BRIGHTNESS \"B=\\r\"\n";
    const std::string usage =
        "usage: argument <command> <number> type <letter> pos <n> len <n> min <n> max <n>";
    std::string tooManyArguments = p + "command FOCUS \"F\"\n";
    for (int number = 1; number <= 256; ++number) {
        tooManyArguments +=
            "argument FOCUS " + std::to_string(number) + " type A pos 1 len 1 min 0 max 9\n";
    }
    const Case cases[] = {
        // names and keywords
        {p + "command FOO \"x\"", "3: unknown command FOO"},
        {p + "command on \"x\"", "3: unknown command on"},
        {p + "volume 3", "3: unknown keyword volume"},
        {p + "Baudrate 9600", "3: unknown keyword Baudrate"},
        {"# no projector yet\ncommand ON \"PON\\r\"",
         "2: command outside a projector; begin one "
         "with: projector <name>"},
        {"baudrate 9600", "1: baudrate outside a projector; begin one with: projector <name>"},
        {p + "projector P1", "3: projector P1 is already described at line 1"},
        {"projector \"\"", "1: a projector name has 1 to 255 bytes"},
        {"projector P1 P2", "1: usage: projector <name>"},
        {"projector P1\ncommand ON \"x\"\nprojector P2", "1: projector P1 has no baudrate"},
        {"projector P1\nbaudrate 9600\nprojector P2\ncommand ON \"x\"",
         "3: projector P2 has no "
         "baudrate"},
        // numbers and settings
        {"projector P1\nbaudrate 96x00", "2: baudrate must be a whole number, not 96x00"},
        {"projector P1\nbaudrate 9601", "2: baudrate 9601 is no speed of the serial line"},
        {"projector P1\nbaudrate 99999999999999999999",
         "2: baudrate 99999999999999999999 is "
         "outside 1..2147483647"},
        {p + "baudrate 9600", "3: baudrate is given twice (first at line 2)"},
        {p + "bytesize 9", "3: bytesize 9 is outside 5..8"},
        {p + "stopbits 0", "3: stopbits 0 is outside 1..2"},
        {p + "timeout -1", "3: timeout -1 is outside 0..65535"},
        {p + "delay 65536", "3: delay 65536 is outside 0..65535"},
        {p + "parity Odd", "3: usage: parity none|odd|even"},
        {p + "checksum crc", "3: usage: checksum none|sum"},
        {p + "delay", "3: usage: delay <milliseconds>"},
        {"endiancheck 256", "1: endiancheck 256 is outside 0..255"},
        {"compiledate 2147483648", "1: compiledate 2147483648 is outside -2147483648..2147483647"},
        {"compiledate 1\ncompiledate 2", "2: compiledate is given twice (first at line 1)"},
        {p + "endiancheck 1", "3: endiancheck belongs before the first projector"},
        // strings
        {p + "command ON \"PON", "3: a string is not closed"},
        {p + "command ON \"P\\qN\"", "3: unknown escape \\q"},
        {p + "command ON \"\\x4\"", "3: \\x needs two hexadecimal digits"},
        {p + "command ON PON\\", "3: a backslash ends the line"},
        {p + "command ON P\"ON\"", "3: a quote inside a word; quote the whole value"},
        {p + "command ON \"PON\"\\r", "3: a closing quote must be followed by a blank"},
        {p + "command ON \"x\" \"y\"", "3: usage: command <name> \"<template>\""},
        {p + "command ON \"x\"\ncommand ON \"y\"", "4: command ON is already defined at line 3"},
        {p + "command ON \"" + std::string(256, 'x') + "\"",
         "3: the template of ON has 256 bytes, at most 255 fit"},
        // arguments
        {p + "command ON \"x\"\nargument ON 1 type A pos 0 len 1 min 0 max 1",
         "4: ON takes no arguments"},
        {p + "argument BRIGHTNESS 1 type A pos 0 len 1 min 0 max 1\ncommand OFF \"x\"",
         "3: argument 1 of BRIGHTNESS: projector P1 has no command BRIGHTNESS"},
        {brightness + "argument BRIGHTNESS 1 type A pos 4 len 1 min 0 max 1",
         "4: argument 1 of BRIGHTNESS at pos 4 lies beyond its 3-byte template"},
        {p + "command FOCUS \"F;\"\n"
             "argument FOCUS 1 type A pos 2 len 1 min 0 max 1\n"
             "argument FOCUS 2 type A pos 1 len 1 min 0 max 1",
         "5: argument 2 of FOCUS at pos 1 lies before argument 1 at pos 2"},
        {brightness + "argument BRIGHTNESS 0 type A pos 0 len 1 min 0 max 1",
         "4: the argument number 0 is outside 1..65535"},
        {tooManyArguments, "1: projector P1 has 256 argument records, at most 255 fit"},
        {brightness + "argument BRIGHTNESS 1 type", "4: " + usage},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min 0",
         "4: argument 1 of BRIGHTNESS has no max; " + usage},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min 0 foo 1",
         "4: unknown argument field foo; " + usage},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min 0 min 1",
         "4: min is given twice (first at line 4)"},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min 0 max 1\n"
                      "argument BRIGHTNESS 1 type A pos 0 len 1 min 0 max 1",
         "5: argument 1 of BRIGHTNESS is already defined at line 4"},
        {brightness + "argument BRIGHTNESS 1 type AB pos 0 len 1 min 0 max 1",
         "4: the type of argument 1 of BRIGHTNESS is one character, not AB"},
        {brightness + "argument BRIGHTNESS 1 type A pos 256 len 1 min 0 max 1",
         "4: pos 256 is outside 0..255"},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 3.2 min 0 max 1",
         "4: len must be a whole number, not 3.2"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 3 min 0 max 1",
         "4: len of a D argument is <digits before>.<digits after>, each 0..15, not 3"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 16.0 min 0 max 1",
         "4: len of a D argument is <digits before>.<digits after>, each 0..15, not 16.0"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 1.2 min 1.234 max 2",
         "4: min of argument 1 of BRIGHTNESS: 1.234 has more than 2 digits after the point"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 0.1 min 0 max 214748364.8",
         "4: max of argument 1 of BRIGHTNESS: 214748364.8 does not fit 32 bits"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 0.1 min 1x max 2",
         "4: min of argument 1 of BRIGHTNESS: '1x' is not a number"},
        {brightness + "argument BRIGHTNESS 1 type D pos 0 len 0.1 min -1 max .5",
         "4: max of argument 1 of BRIGHTNESS: '.5' is not a number"},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min 5 max 3",
         "4: min 5 of argument 1 of BRIGHTNESS is above its max 3"},
        {brightness + "argument BRIGHTNESS 1 type A pos 0 len 1 min -2147483649 max 3",
         "4: min -2147483649 is outside -2147483648..2147483647"},
    };
    for (const auto& c : cases) {
        try {
            compile(c.source);
            ADD_FAILURE() << "compiled: " << c.source;
        } catch (const DefinitionSource::Error& error) {
            EXPECT_EQ(error.what(), "models.qeldef:" + c.error) << c.source;
        }
    }
}

}  // namespace
}  // namespace qel
