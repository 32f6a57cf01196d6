#include "DefinitionWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProjectorDefinitionFile.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::TempDir;
using Model = DefinitionModel;

// Adds templates until the projector's record is exactly `length` bytes.
void padRecordTo(Model::ProjectorModel& projector, std::size_t length) {
    std::size_t left = length - 14;
    while (left > 0) {
        // Each record is 3 bytes and a template of at most 255; never leave 1 or 2.
        const std::size_t size = left > 260 ? 255 : left > 258 ? 200 : left - 3;
        projector.commands.push_back({1, std::string(size, 'x')});
        left -= 3 + size;
    }
}

Model::ProjectorModel projectorNamed(const std::string& name) {
    Model::ProjectorModel projector;
    projector.name = name;
    return projector;
}

TEST(DefinitionWriter, FieldsAtTheirLimitsReadBackThroughTheDaemonsReader) {
    Model model;
    model.endianCheck = 255;
    model.compileDate = INT_MIN;
    const std::string longName(255, 'N');
    model.commandList = {{7, longName}, {65535, "ZOOM"}};

    std::string everyByte;
    for (int byte = 0; byte < 255; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    Model::ProjectorModel projector = projectorNamed(std::string(254, 'P') + "\xff");
    projector.baudrate = 0xffffffffu;
    projector.timeout = 65535;
    projector.delay = 65534;
    projector.bytesize = 255;
    projector.parity = 15;
    projector.stopbits = 14;
    projector.checksum = 1;
    projector.commands = {{7, everyByte}, {65535, ""}};
    for (int number = 1; number <= 255; ++number) {
        projector.arguments.push_back({65535, static_cast<std::uint16_t>(number * 257), INT_MIN,
                                       INT_MAX, 255, 254, static_cast<std::uint8_t>(number)});
    }
    model.projectors = {projector};

    TempDir dir;
    ProjectorDefinitionFile file(dir.write("limits.ccd", DefinitionWriter::write(model)));
    EXPECT_EQ(file.header().endianCheck, 255);
    EXPECT_EQ(file.header().compileDate, INT_MIN);
    EXPECT_EQ(file.commandList(),
              (std::map<unsigned, std::string>{{7, longName}, {65535, "ZOOM"}}));

    const auto read = file.getProjector(projector.name);
    ASSERT_NE(read, nullptr);
    const LineSettings& line = read->line();
    EXPECT_EQ(static_cast<std::uint32_t>(line.baudrate), 0xffffffffu);
    EXPECT_EQ(line.timeout, 65535);
    EXPECT_EQ(line.delay, 65534);
    EXPECT_EQ(line.bytesize, 255);
    EXPECT_EQ(line.parity, 15);
    EXPECT_EQ(line.stopbits, 14);
    EXPECT_EQ(read->checksum(), 1);
    EXPECT_EQ(read->commands(), (Projector::CommandTable{{longName, everyByte}, {"ZOOM", ""}}));
    const auto& arguments = read->arguments().at("ZOOM");
    ASSERT_EQ(arguments.size(), 255u);
    EXPECT_EQ(arguments.begin()->first, 257);
    EXPECT_EQ(arguments.rbegin()->first, 65535);
    const Projector::Argument last{255, 254, INT_MIN, INT_MAX, 255};
    EXPECT_EQ(arguments.rbegin()->second, last);
}

TEST(DefinitionWriter, KeepsEveryRecordInModelOrderDuplicatesIncluded) {
    // The reader lets the later of two records win; the writer keeps both.
    Model model;
    model.commandList = {{1, "ON"}, {1, "OFF"}, {2, "SHON"}};
    Model::ProjectorModel first = projectorNamed("P");
    first.baudrate = 9600;
    Model::ProjectorModel second = projectorNamed("P");
    second.baudrate = 19200;
    second.commands = {{1, "a"}, {1, "b"}, {2, "c"}};
    second.arguments = {{2, 1, 0, 1, 0, 1, 'A'}, {2, 1, 0, 9, 1, 2, 'X'}};
    Model::ProjectorModel third = projectorNamed("Q");
    third.baudrate = 38400;
    third.commands = {{2, "q"}};
    model.projectors = {first, second, third};

    TempDir dir;
    ProjectorDefinitionFile file(dir.write("dup.ccd", DefinitionWriter::write(model)));
    EXPECT_EQ(file.header().commandCount, 3);
    EXPECT_EQ(file.header().projectorCount, 3);
    EXPECT_EQ(file.getProjector("Q")->line().baudrate, 38400);
    EXPECT_EQ(file.getProjector("Q")->commands(), (Projector::CommandTable{{"SHON", "q"}}));
    EXPECT_EQ(file.commandList().at(1), "OFF");
    EXPECT_EQ(file.getProjector("P")->line().baudrate, 19200);
    const auto projector = file.getProjector("P");
    EXPECT_EQ(projector->commands(), (Projector::CommandTable{{"OFF", "b"}, {"SHON", "c"}}));
    const Projector::Argument later{1, 2, 0, 9, 'X'};
    EXPECT_EQ(projector->arguments().at("SHON").at(1), later);
}

TEST(DefinitionWriter, ARecordMayEndAtTheLastOffsetAndLength) {
    // Header 22 + two list records of 6: the second record starts at 34 + the first's length.
    Model model;
    Model::ProjectorModel a = projectorNamed("A");
    padRecordTo(a, 65535 - 34);
    Model::ProjectorModel b = projectorNamed("B");
    padRecordTo(b, 65535);
    model.projectors = {a, b};

    TempDir dir;
    ProjectorDefinitionFile file(dir.write("edge.ccd", DefinitionWriter::write(model)));
    EXPECT_EQ(file.projectorList().at("B").offset, 65535u);
    EXPECT_EQ(file.projectorList().at("B").length, 65535u);
    EXPECT_EQ(file.getProjector("B")->commands().size(), 1u);
}

TEST(DefinitionWriter, RefusesWhatTheFormatCannotHold) {
    struct Case {
        std::string what;
        std::function<void(Model&)> change;
        std::string error;
    };
    const std::string prefix = "cannot write the definition file: ";
    const Case cases[] = {
        {"command name",
         [](Model& m) {
             m.commandList.push_back({3, std::string(256, 'N')});
         },
         "the length of the name of command 3 is 256, at most 255 fit"},
        {"projector name",
         [](Model& m) { m.projectors.push_back(projectorNamed(std::string(256, 'P'))); },
         "the length of projector name \"" + std::string(256, 'P') + "\" is 256, at most 255 fit"},
        {"template",
         [](Model& m) {
             m.projectors[0].commands.push_back({4, std::string(256, 't')});
         },
         "the length of the template of command 4 of projector \"P1\" is 256, at most 255 fit"},
        {"argument records", [](Model& m) { m.projectors[0].arguments.resize(256); },
         "the number of argument records of projector \"P1\" is 256, at most 255 fit"},
        {"parity", [](Model& m) { m.projectors[0].parity = 16; },
         "the parity of projector \"P1\" is 16, at most 15 fit"},
        {"stop bits", [](Model& m) { m.projectors[0].stopbits = 16; },
         "the stop bits of projector \"P1\" is 16, at most 15 fit"},
        {"record length", [](Model& m) { padRecordTo(m.projectors[0], 65536); },
         "the record length of projector \"P1\" is 65536, at most 65535 fit"},
        {"record offset",
         [](Model& m) {
             Model::ProjectorModel a = projectorNamed("A");
             padRecordTo(a, 65535 - 34);
             m.projectors.insert(m.projectors.begin(), a);
         },
         "the offset of projector \"P1\" is 65536, at most 65535 fit"},
        {"command list records", [](Model& m) { m.commandList.resize(65536); },
         "the number of command list records is 65536, at most 65535 fit"},
        {"command list length",
         [](Model& m) {
             m.commandList.assign(257, {1, std::string(252, 'N')});  // 65535 bytes
             m.commandList.push_back({2, ""});
         },
         "the command list length is 65538, at most 65535 fit"},
        {"projectors", [](Model& m) { m.projectors.resize(65536); },
         "the number of projectors is 65536, at most 65535 fit"},
        {"projector list length",
         [](Model& m) { m.projectors.assign(258, projectorNamed(std::string(250, 'P'))); },
         "the projector list length is 65790, at most 65535 fit"},
    };
    for (const auto& c : cases) {
        Model model;
        model.projectors = {projectorNamed("P1")};
        c.change(model);
        try {
            DefinitionWriter::write(model);
            ADD_FAILURE() << c.what << " was written";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), prefix + c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace qel
