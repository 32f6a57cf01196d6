#include "ProjectorDefinitionFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Command.h"
#include "DefinitionSource.h"
#include "DefinitionWriter.h"
#include "Projector.h"
#include "StringUtil.h"
#include "TempDir.h"

namespace qel {
namespace {

using namespace std::string_literals;
using test::TempDir;

// The 104-byte worked example: three commands and one model, P1.
const std::string workedExample =
    // header
    "\x77\x81\x6a\xcd\xcc\xdf\x2a\x00\x0d\x00\x01\x00\x00\x00\x18\x00\x03\x00\x07\x00\x01\x00"
    // command list at 22: 1 = ON, 2 = OFF, 3 = BRIGHTNESS
    "\x01\x00\x02ON"
    "\x02\x00\x03OFF"
    "\x03\x00\x0a"
    "BRIGHTNESS"
    // projector list at 46: P1 at offset 53, 51 bytes
    "\x35\x00\x33\x00\x02P1"
    // projector record at 53
    "\x80\x25\x00\x00\xe8\x03\x64\x00\x03\x00\x01\x08\x10\x00"
    "\x01\x00\x04PON\x0d"
    "\x02\x00\x04POF\x0d"
    "\x03\x00\x05"
    "BRT=\x0d"
    "\x03\x00\x01\x00\x00\x00\x00\x00\x64\x00\x00\x00\x04\x03\x41"s;

std::string patched(std::string bytes, std::size_t offset, const std::string& with) {
    bytes.replace(offset, with.size(), with);
    return bytes;
}

std::string errorOf(const std::string& path) {
    try {
        ProjectorDefinitionFile file(path);
        file.getProjector("P1");
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(ProjectorDefinitionFile, ReadsTheWorkedExample) {
    ASSERT_EQ(workedExample.size(), 104u);
    TempDir dir;
    ProjectorDefinitionFile file(dir.write("qel.ccd", workedExample));
    EXPECT_EQ(file.header().endianCheck, 42);
    EXPECT_EQ(file.header().compileDate, 1);
    EXPECT_EQ(file.commandList(),
              (std::map<unsigned, std::string>{{1, "ON"}, {2, "OFF"}, {3, "BRIGHTNESS"}}));

    const auto first = file.getProjector("P1");
    const auto second = file.getProjector("P1");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->commands(), second->commands());
    EXPECT_EQ(first->name(), "P1");
    EXPECT_EQ(first->checksum(), 0);
    EXPECT_EQ(first->commands(), (Projector::CommandTable{
                                     {"ON", "PON\r"}, {"OFF", "POF\r"}, {"BRIGHTNESS", "BRT=\r"}}));
    EXPECT_EQ(first->build(Command("BRIGHTNESS 50")), "\x42\x52\x54\x3d\x30\x35\x30\x0d");

    const LineSettings& line = first->line();
    EXPECT_EQ(line.baudrate, 9600);
    EXPECT_EQ(line.timeout, 1000);
    EXPECT_EQ(line.delay, 100);
    EXPECT_EQ(line.bytesize, 8);
    EXPECT_EQ(line.parity, 0);
    EXPECT_EQ(line.stopbits, 1);
    EXPECT_EQ(second->line(), line);

    EXPECT_EQ(file.getProjector("P2"), nullptr);
    EXPECT_EQ(file.getProjector("p1"), nullptr);
}

TEST(ProjectorDefinitionFile, DumpShowsTheWholeFile) {
    TempDir dir;
    ProjectorDefinitionFile file(dir.write("qel.ccd", workedExample));
    testing::internal::CaptureStdout();
    file.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[HEADER]\n"
              "                  magic: [77 81 6a cd cc df]\n"
              "endiancheck 8bit random: 42\n"
              "               revision: 13\n"
              "           compile date: 1\n"
              "        cmd list length: 24\n"
              "                 # cmds: 3\n"
              "  projector list length: 7\n"
              "           # projectors: 1\n"
              "\n"
              "[COMMAND LIST]\n"
              "  id: 01  cmd string: ON\n"
              "  id: 02  cmd string: OFF\n"
              "  id: 03  cmd string: BRIGHTNESS\n"
              "\n"
              "[PROJECTOR LIST]\n"
              "  name: P1  offset: 53 length: 51\n"
              "\n"
              "[PROJECTOR: P1]\n"
              "  baudrate: 9600\n"
              "  bytesize: 8\n"
              "     delay: 100\n"
              "    parity: 0\n"
              "  stopbits: 1\n"
              "   timeout: 1000\n"
              "  checksum: 0\n"
              "  commands: \n"
              "    BRIGHTNESS -> BRT=\\x0d\n"
              "                    arg: 1 type: A pos: 4 min: 0 max: 100 len: 3\n"
              "           OFF -> POF\\x0d\n"
              "            ON -> PON\\x0d\n");
}

TEST(ProjectorDefinitionFile, HeaderChecksInTheirOrder) {
    const std::string magic =
        "insufficient mana (wrong or missing magic in projector definition file)";
    const std::string endianness = "wrong endianness in projector definition file";
    const std::string revision = "projector definition file has wrong revision";
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {workedExample.substr(0, 10), magic},
        {workedExample.substr(0, 21), magic},
        {"", magic},
        {patched(workedExample, 5, "\xde"s), magic},
        {patched(workedExample, 6, "\xff\x00"s), ""},
        {patched(workedExample, 6, "\x00\x01"s), endianness},
        {patched(patched(workedExample, 6, "\x00\x01"s), 8, "\x0c\x00"s), endianness},
        {patched(workedExample, 8, "\x0c\x00"s), revision},
        {patched(workedExample, 8, "\x0e\x00"s), revision},
        {patched(workedExample, 8, "\x00\x0d"s), revision},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(dir.write("h.ccd", c.bytes)), c.error)
            << StringUtil::hexList(c.bytes.substr(0, 22));
    }
    EXPECT_EQ(errorOf(dir.file("absent.ccd")),
              "projector definition file " + dir.file("absent.ccd") + " not found");
}

TEST(ProjectorDefinitionFile, DamageIsReportedAndNeverReadPast) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::string what;  // the error behind "<path> is damaged: "
    };
    const Case cases[] = {
        {workedExample.substr(0, 40),
         "the command list of 24 bytes ends after 18 bytes at the end of the file"},
        {workedExample.substr(0, 50),
         "the projector list of 7 bytes ends after 4 bytes at the end of the file"},
        // four command records declared, three fit the list
        {patched(workedExample, 16, "\x04\x00"s),
         "command list record 4 of 4 overruns the list's 24 bytes"},
        // a name length running past the list
        {patched(workedExample, 24, "\x30"s),
         "command list record 1 of 3 overruns the list's 24 bytes"},
        {patched(workedExample, 20, "\x02\x00"s),
         "projector list record 2 of 2 overruns the list's 7 bytes"},
        {workedExample.substr(0, 103),
         "the record of projector P1 (offset 53, 51 bytes) lies outside the file"},
        {patched(workedExample, 46, "\xff\xff"s),
         "the record of projector P1 (offset 65535, 51 bytes) lies outside the file"},
        {patched(workedExample, 48, "\x0d\x00"s),
         "the record of projector P1 (offset 53, 13 bytes) is shorter than its 14-byte fixed part"},
        {patched(workedExample, 61, "\x04\x00"s),
         "argument record 1 of 1 overruns the record of projector P1 (offset 53, 51 bytes)"},
        {patched(workedExample, 63, "\x02"s),
         "argument record 2 of 2 overruns the record of projector P1 (offset 53, 51 bytes)"},
        {patched(workedExample, 69, "\xff"s),
         "command record 1 of 3 overruns the record of projector P1 (offset 53, 51 bytes)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("d.ccd", c.bytes);
        EXPECT_EQ(errorOf(path), "projector definition file " + path + " is damaged: " + c.what);
    }
}

TEST(ProjectorDefinitionFile, LaterRecordsOfTheSameNameOrNumberWin) {
    TempDir dir;
    DefinitionModel model = DefinitionSource::compile(
        "projector P1\n"
        "    baudrate 9600\n"
        "    command ON \"PON\\r\"\n"
        "    command OFF \"POF\\r\"\n"
        "projector P2\n"
        "    baudrate 19200\n"
        "    command ON \"second\"\n",
        "dup.qeldef");
    // Command number 1 named again, and P1 listed a second time with P2's record.
    model.commandList.push_back({model.commandList[0].id, "SHON"});
    model.projectors.push_back(model.projectors[1]);
    model.projectors.back().name = "P1";
    ProjectorDefinitionFile file(dir.write("dup.ccd", DefinitionWriter::write(model)));
    EXPECT_EQ(file.commandList().at(model.commandList[0].id), "SHON");
    const auto p1 = file.getProjector("P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->commands(), (Projector::CommandTable{{"SHON", "second"}}));
    EXPECT_EQ(p1->line().baudrate, 19200);
}

TEST(ProjectorDefinitionFile, ACommandNumberMissingFromTheListIsFiledUnderTheEmptyName) {
    TempDir dir;
    // The template of command 2 (OFF) now claims command number 9.
    ProjectorDefinitionFile file(dir.write("u.ccd", patched(workedExample, 74, "\x09"s)));
    const auto model = file.getProjector("P1");
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->hasCommand("OFF"));
    EXPECT_EQ(model->commands().at(""), "POF\r");
    EXPECT_EQ(file.commandList().at(9), "");
}

}  // namespace
}  // namespace qel
