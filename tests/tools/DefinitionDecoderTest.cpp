#include "DefinitionDecoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "DefinitionSource.h"
#include "DefinitionWriter.h"
#include "SourceFixtures.h"
#include "SourceSyntax.h"
#include "TempDir.h"
#include "WholeFile.h"

namespace qel {
namespace {

using test::compiled;
using test::compiledFile;
using test::TempDir;

TEST(DefinitionDecoder, WritesTheModelP1AsText) {
    TempDir dir;
    EXPECT_EQ(DefinitionDecoder::decode(compiledFile(dir, "p1.ccd", test::p1Source)),
              "endiancheck 42\n"
              "compiledate 1\n"
              "\n"
              "projector P1\n"
              "    baudrate 9600\n"
              "    bytesize 8\n"
              "    parity none\n"
              "    stopbits 1\n"
              "    timeout 1000\n"
              "    delay 100\n"
              "    checksum none\n"
              "    command ON \"PON\\r\"\n"
              "    command OFF \"POF\\r\"\n"
              "    command BRIGHTNESS \"BRT=\\r\"\n"
              "    argument BRIGHTNESS 1 type A pos 4 len 3 min 0 max 100\n");
}

TEST(DefinitionDecoder, CompilingTheDecodedTextGivesTheSameBytes) {
    std::string high;
    for (int byte = 1; byte < 256; ++byte) {
        high += static_cast<char>(byte);
    }
    // Every value at an edge of what the text can say, in an order the
    // compiler has to keep: the second projector sorts first by name and
    // reuses a command number of the first.
    const std::string edges =
        "endiancheck 0\n"
        "compiledate -7\n"
        "projector \"odd \\\"name\\\" #1\"\n"
        "baudrate 4000000\nbytesize 7\nparity odd\nstopbits 2\ntimeout 65535\ndelay 10000\n"
        "checksum sum\n"
        "command ZOOM \"Z\\0\"\n"
        "argument ZOOM 3 type \\\\ pos 2 len 0 min 0 max 0\n"
        "argument ZOOM 1 type \\x00 pos 1 len 255 min -2147483648 max 2147483647\n"
        "argument ZOOM 2 type \"#\" pos 1 len 0 min 0 max 0\n"
        "command RAW " +
        SourceSyntax::quote(high) +
        "\n"
        "command F+++ \"\"\n"
        "command KEYSTONEVERT \"K\"\n"
        "argument KEYSTONEVERT 1 type D pos 0 len 15.15 min -0.000002147483648 max "
        "0.000002147483647\n"
        "argument KEYSTONEVERT 2 type D pos 1 len 0.0 min -1 max 1\n"
        "projector Second\n"
        "baudrate 50\nparity even\n"
        "command ON \"1\"\n"
        "command ZOOM \"Y\"\n";

    const std::string example = WholeFile::read(QELDEF_EXAMPLE);
    for (const std::string& source : {test::p1Source, example, edges}) {
        TempDir dir;
        const std::string first = compiled(source);
        const std::string text = DefinitionDecoder::decode(dir.write("first.ccd", first));
        const std::string second = compiled(text);
        EXPECT_EQ(second, first) << text;
        EXPECT_EQ(DefinitionDecoder::decode(dir.write("second.ccd", second)), text);
    }
}

TEST(DefinitionDecoder, ShowsWhatTheDaemonSeesInAFileItDidNotWrite) {
    // Duplicates, a command number the list lacks, arguments without a
    // template and line values the compiler refuses.
    DefinitionModel model;
    model.commandList = {{1, "ON"}, {2, "OFF"}, {2, "SHON"}, {3, "BRIGHTNESS"}};
    DefinitionModel::ProjectorModel projector;
    projector.name = "P";
    projector.baudrate = 1;
    projector.bytesize = 9;
    projector.parity = 3;
    projector.stopbits = 0;
    projector.timeout = 5;
    projector.delay = 6;
    projector.checksum = 7;
    projector.commands = {{2, "c"}, {1, "a"}, {1, "b"}, {9, "d"}};
    projector.arguments = {{3, 1, 0, 10, 0, 2, 'A'}, {9, 1, -1, 1, 0, 1, 'Z'}};
    model.projectors = {projector};

    TempDir dir;
    const std::string text =
        DefinitionDecoder::decode(dir.write("odd.ccd", DefinitionWriter::write(model)));
    EXPECT_EQ(text,
              "endiancheck 1\n"
              "compiledate 0\n"
              "\n"
              "projector P\n"
              "    baudrate 1\n"
              "    bytesize 9\n"
              "    parity 3\n"
              "    stopbits 0\n"
              "    timeout 5\n"
              "    delay 6\n"
              "    checksum 7\n"
              "    command ON \"b\"\n"
              "    command SHON \"c\"\n"
              "    command \"\" \"d\"\n"
              "    argument \"\" 1 type Z pos 0 len 1 min -1 max 1\n"
              "    argument BRIGHTNESS 1 type A pos 0 len 2 min 0 max 10\n");
    try {
        DefinitionSource::compile(text, "decoded");
        ADD_FAILURE() << "the odd text compiled";
    } catch (const DefinitionSource::Error& error) {
        EXPECT_STREQ(error.what(), "decoded:5: baudrate 1 is no speed of the serial line");
    }
}

TEST(DefinitionDecoder, PassesOnTheReadersErrors) {
    TempDir dir;
    const std::string p1 = compiled(test::p1Source);
    std::string moreCommands = p1;
    moreCommands[53 + 8] = 4;  // the record's command count

    const std::string truncated = dir.write("truncated.ccd", p1.substr(0, p1.size() - 1));
    const std::string counts = dir.write("counts.ccd", moreCommands);
    const std::string shortFile = dir.write("short.ccd", p1.substr(0, 10));
    const std::string missing = dir.file("missing.ccd");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {truncated, "projector definition file " + truncated +
                        " is damaged: the record of projector P1 (offset 53, 51 bytes) lies "
                        "outside the file"},
        {counts, "projector definition file " + counts +
                     " is damaged: argument record 1 of 1 overruns the record of projector P1 "
                     "(offset 53, 51 bytes)"},
        {shortFile, "insufficient mana (wrong or missing magic in projector definition file)"},
        {missing, "projector definition file " + missing + " not found"},
    };
    for (const auto& c : cases) {
        try {
            DefinitionDecoder::decode(c.path);
            ADD_FAILURE() << c.path << " decoded";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace qel
