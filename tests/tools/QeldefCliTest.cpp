// The qeldef binary run as a real process.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DefinitionDecoder.h"
#include "SourceFixtures.h"
#include "TargetProgram.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::ChildProcess;
using test::TempDir;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs qeldef with the arguments; standard error is kept apart from the
// output through a file of its own directory.
Outcome qeldef(const std::vector<std::string>& arguments) {
    TempDir errors;
    const std::string errFile = errors.file("stderr");
    std::vector<std::string> argv = {"/bin/sh", "-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh",
                                     errFile};
    std::vector<std::string> program = {QELDEF_BINARY};
    program.insert(program.end(), arguments.begin(), arguments.end());
    program = test::TargetProgram::command(program);
    argv.insert(argv.end(), program.begin(), program.end());
    const auto result = ChildProcess::run(argv);
    return {result.status, result.output, TempDir::read(errFile)};
}

std::set<std::string> entries(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(QeldefCli, CompilesAndDecodes) {
    TempDir dir;
    const std::string source = dir.write("p1.qeldef", test::p1Source);
    const std::string output = dir.file("p1.ccd");

    const Outcome compile = qeldef({"compile", source, output});
    EXPECT_EQ(compile.status, 0);
    EXPECT_EQ(compile.out, "");
    EXPECT_EQ(compile.err, "");
    EXPECT_EQ(TempDir::read(output), test::compiled(test::p1Source));
    EXPECT_EQ(entries(dir), (std::set<std::string>{"p1.qeldef", "p1.ccd"}));

    const Outcome decode = qeldef({"decode", output});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    EXPECT_EQ(decode.out, DefinitionDecoder::decode(output));

    // A second compile replaces the file.
    dir.write("p1.qeldef", "projector P9\nbaudrate 1200\n");
    EXPECT_EQ(qeldef({"compile", source, output}).status, 0);
    EXPECT_EQ(TempDir::read(output), test::compiled("projector P9\nbaudrate 1200\n"));
}

TEST(QeldefCli, AFailedCompileLeavesNoOutputBehind) {
    TempDir dir;
    const std::string bad = dir.write("bad.qeldef", "projector P1\ncommand FOO \"x\"\n");
    const std::string good = dir.write("good.qeldef", test::p1Source);
    const std::string fresh = dir.file("fresh.ccd");
    const std::string existing = dir.write("existing.ccd", "old bytes");
    const std::string fileAsDirectory = dir.write("plain", "");

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"compile", bad, fresh}, bad + ":2: unknown command FOO"},
        {{"compile", bad, existing}, bad + ":2: unknown command FOO"},
        {{"compile", dir.file("none.qeldef"), fresh},
         "cannot read " + dir.file("none.qeldef") + ": No such file or directory"},
        {{"compile", good, fileAsDirectory + "/out.ccd"},
         "cannot write " + fileAsDirectory + "/out.ccd: Not a directory"},
        {{"compile", good, dir.path()}, "cannot write " + dir.path() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        const Outcome run = qeldef(c.arguments);
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qeldef: " + c.error + "\n");
    }
    EXPECT_EQ(TempDir::read(existing), "old bytes");
    EXPECT_EQ(entries(dir),
              (std::set<std::string>{"bad.qeldef", "good.qeldef", "existing.ccd", "plain"}));
}

TEST(QeldefCli, UsageAndDecodeErrors) {
    TempDir dir;
    const std::string p1 = test::compiled(test::p1Source);
    const std::string damaged = dir.write("damaged.ccd", p1.substr(0, p1.size() - 1));
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        int status = 1;
    };
    const Case cases[] = {
        {{}, "no command (see qeldef --help)", 2},
        {{"frobnicate"}, "unknown command frobnicate (see qeldef --help)", 2},
        {{"compile", "only-one"}, "compile needs <source> <output> (see qeldef --help)", 2},
        {{"decode"}, "decode needs <definition file> (see qeldef --help)", 2},
        {{"decode", "a", "b"}, "decode needs <definition file> (see qeldef --help)", 2},
        {{"decode", dir.file("none")},
         "projector definition file " + dir.file("none") + " not found"},
        {{"decode", damaged},
         "projector definition file " + damaged +
             " is damaged: the record of projector P1 (offset 53, 51 "
             "bytes) lies outside the file"},
    };
    for (const auto& c : cases) {
        const Outcome run = qeldef(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qeldef: " + c.error + "\n");
    }

    const Outcome help = qeldef({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("qeldef compile <source> <output>"), std::string::npos);
    EXPECT_NE(help.out.find("qeldef decode <definition file>"), std::string::npos);
}

}  // namespace
}  // namespace qel
