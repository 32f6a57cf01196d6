// The daemon binary run as a real process.

#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "ConfigFile.h"
#include "MainConfig.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "Version.h"

namespace qel {
namespace {

using test::ChildProcess;
using test::TargetProgram;
using test::TempDir;

const std::string banner = Version::banner() + "\n";

TEST(Entry, VersionTexts) {
    EXPECT_EQ(Version::banner(),
              "qel v1.11.0 \"Lumen\" projector control daemon (build 2393 @ 2019-06-13, 16:23:26)");
    EXPECT_EQ(Version::internalVersion(), "1.11.0/Lumen/2393/2019-06-13/16:23:26");
}

TEST(Entry, InternalVersionPrintsOnlyThatLine) {
    const auto result = ChildProcess::run(
        TargetProgram::command({QEL_BINARY, "--internalversion", "/no/such/file"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, Version::internalVersion() + "\n");
}

TEST(Entry, StartErrorsPrintTheBannerThenTheErrorAndExitOne) {
    TempDir dir;
    const std::string bad = dir.write("bad.cfg", "; a comment\nprojector = P1\nno equals\n");
    struct Case {
        std::string argument;
        std::string error;
    };
    const Case cases[] = {
        {"/no/such/file", "ERROR: config file not found: /no/such/file\n"},
        {bad, "ERROR: [config] " + bad + ", line 3: parse error\n"},
        {dir.path(), "ERROR: config file not found: " + dir.path() + "\n"},
        {dir.write("nodefs.cfg", "definitionfile = " + dir.file("absent.ccd") + "\n"),
         "ERROR: projector definition file " + dir.file("absent.ccd") + " not found\n"},
    };
    for (const auto& c : cases) {
        const auto result = ChildProcess::run(TargetProgram::command({QEL_BINARY, c.argument}));
        EXPECT_EQ(result.status, 1) << c.argument;
        EXPECT_EQ(result.output, banner + c.error);
    }
}

TEST(Entry, WithoutAnArgumentTheDefaultsApply) {
    // Under the test build's prefix there is neither a configuration nor a
    // definition file: the missing configuration is no error, the default
    // definition file's absence is.
    ASSERT_FALSE(ConfigFile::exists(MainConfig::defaultConfigFile()));
    const auto result = ChildProcess::run(TargetProgram::command({QEL_BINARY}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner + "ERROR: projector definition file " +
                                 MainConfig::defaultDefinitionFile() + " not found\n");
}

}  // namespace
}  // namespace qel
