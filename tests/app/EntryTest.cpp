// The daemon binary run as a real process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ConfigFile.h"
#include "Daemon.h"
#include "MainConfig.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "TestModels.h"
#include "UdpServer.h"
#include "Version.h"

namespace qel {
namespace {

using test::ChildProcess;
using test::Daemon;
using test::TargetProgram;
using test::TempDir;
using test::TestModels;
using test::UdpServer;

const std::string banner = Version::banner() + "\n";

TEST(Entry, VersionTexts) {
    // The number is the project's, such as 1.11.0.
    EXPECT_EQ(Version::banner(), "qel v" QEL_PROJECT_VERSION
                                 " \"Lumen\" projector control daemon (build 2393 @ 2019-06-13, "
                                 "16:23:26)");
    EXPECT_EQ(Version::internalVersion(), QEL_PROJECT_VERSION "/Lumen/2393/2019-06-13/16:23:26");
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
    const std::string fifo = dir.file("fifo.cfg");  // no writer: opening it would hang
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string argument;
        std::string error;
    };
    const Case cases[] = {
        {"/no/such/file", "ERROR: config file not found: /no/such/file\n"},
        {bad, "ERROR: [config] " + bad + ", line 3: parse error\n"},
        {dir.path(), "ERROR: [config] " + dir.path() + ": not a regular file\n"},
        {"/dev/zero", "ERROR: [config] /dev/zero: not a regular file\n"},
        {fifo, "ERROR: [config] " + fifo + ": not a regular file\n"},
        {dir.write("nodefs.cfg", "definitionfile = " + dir.file("absent.ccd") + "\n"),
         "ERROR: projector definition file " + dir.file("absent.ccd") + " not found\n"},
        {dir.write("fifodefs.cfg", "definitionfile = " + fifo + "\n"),
         "ERROR: projector definition file " + fifo + " is not a regular file\n"},
        {dir.write("dirdefs.cfg", "definitionfile = " + dir.path() + "\n"),
         "ERROR: projector definition file " + dir.path() + " is not a regular file\n"},
    };
    for (const auto& c : cases) {
        const auto result = ChildProcess::run(TargetProgram::command({QEL_BINARY, c.argument}));
        EXPECT_EQ(result.status, 1) << c.argument;
        EXPECT_EQ(result.output, banner + c.error);
    }
}

TEST(Entry, OptionsAndTheirEnd) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;  // the start of it
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: qel [CONFIG-FILE]\n"},
        {{"-h", "ignored"}, 0, "Usage: qel [CONFIG-FILE]\n"},
        {{"--version"}, 0, "qel 1.11.0\n"},
        {{"--bogus"}, 1, "ERROR: unknown option: --bogus (see qel --help)\n"},
        {{"-dashed.cfg"}, 1, "ERROR: unknown option: -dashed.cfg (see qel --help)\n"},
        // After "--" a name beginning with "-" is a file's.
        {{"--", "-dashed.cfg"}, 1, banner + "ERROR: config file not found: -dashed.cfg\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QEL_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = ChildProcess::run(TargetProgram::command(argv));
        EXPECT_EQ(result.status, c.status) << c.arguments.front();
        EXPECT_EQ(result.output.substr(0, c.output.size()), c.output) << result.output;
    }
    const auto version = ChildProcess::run(TargetProgram::command({QEL_BINARY, "--version"}));
    EXPECT_EQ(version.output, "qel 1.11.0\n");
}

// The check reads what a start reads and touches nothing: a control-channel
// port that is taken (the running daemon's) and a serial device that is not
// there (the daemon then starts offline) pass; what would fail a start
// fails it, with the start's error.
TEST(Entry, CheckConfigReadsEverythingAndOpensNothing) {
    TempDir dir;
    const std::string definitions = TestModels::write(dir, "qel.ccd", TestModels::lensModel);
    UdpServer occupant;  // holds a port on 127.0.0.1
    const std::string port = std::to_string(occupant.port());
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = dir.write("plain-file", "");
    // A character device stands for the port: the check does not open it.
    const std::string common =
        "logfile = " + dir.file("qel.log") + "\ncontrolchannel = 127.0.0.1:" + port +
        "\ndefinitionfile = " + definitions + "\nlensmemory = " + dir.file("lensmemory.cfg") +
        "\nserial.device = /dev/null\n";
    struct Case {
        std::string name;
        std::string content;
        int status;
        std::string output;  // with <path> for the file's path
    };
    const Case cases[] = {
        {"good.cfg", common + "projector = LENS\nabszoom.reducemax = 5%\n", 0,
         "configuration ok: <path>\nmodel: LENS\n"},
        {"dumb.cfg", common + "projector = NO-SUCH-MODEL\n", 0,
         "configuration ok: <path>\ndumb mode\n"},
        {"bom.cfg", "\xEF\xBB\xBF" + common + "projector = LENS\n", 0,
         "configuration ok: <path>\nmodel: LENS\n"},
        {"missing.cfg",
         common + "projector = LENS\nserial.device = " + dir.file("no-such-tty") + "\n", 0,
         "configuration ok: <path>\nmodel: LENS\nserial device missing: " +
             dir.file("no-such-tty") + " (the daemon runs OFFLINE until it is there)\n"},
        {"notty.cfg", common + "projector = LENS\nserial.device = " + plain + "\n", 1,
         "ERROR: [RS232] could not init serial device: " + plain + " is not a terminal\n"},
        {"dirtty.cfg", common + "projector = LENS\nserial.device = " + dir.path() + "\n", 1,
         "ERROR: [RS232] could not init serial device: " + dir.path() + " is not a terminal\n"},
        {"line.cfg", common + "projector = LENS\nno equals here\n", 1,
         "ERROR: [config] <path>, line 7: parse error\n"},
        {"nodefs.cfg", "definitionfile = " + dir.file("absent.ccd") + "\n", 1,
         "ERROR: projector definition file " + dir.file("absent.ccd") + " not found\n"},
        {"lenskey.cfg", common + "projector = LENS\nabsfocus.resetsteps = many\n", 1,
         "ERROR: [config] <path>: absfocus.resetsteps = \"many\": not an integer\n"},
        {"channel.cfg", common + "controlchannel = 127.0.0.1\n", 1,
         "ERROR: [LISTENER] port missing in interface: 127.0.0.1\n"},
        {"big.cfg", common + "controlchannel = 127.0.0.1:99999\n", 1,
         "ERROR: [LISTENER] port 99999 out of range 1..65535 in interface: 127.0.0.1:99999\n"},
        {"minus.cfg", common + "controlchannel = 127.0.0.1:-1\n", 1,
         "ERROR: [LISTENER] port -1 out of range 1..65535 in interface: 127.0.0.1:-1\n"},
        {"word.cfg", common + "controlchannel = 127.0.0.1:abc\n", 1,
         "ERROR: [LISTENER] port \"abc\" not a number in interface: 127.0.0.1:abc\n"},
        {"twice.cfg", common + "controlchannel = 127.0.0.1:" + port + ", 127.0.0.1:" + port + "\n",
         1, "ERROR: [LISTENER] interface 127.0.0.1:" + port + " listed twice\n"},
        {"overlap.cfg", common + "controlchannel = *:" + port + ", 127.0.0.1:" + port + "\n", 1,
         "ERROR: [LISTENER] interface 127.0.0.1:" + port + " overlaps interface *:" + port + "\n"},
        {"foreign.cfg", common + "controlchannel = 192.0.2.1:" + port + "\n", 1,
         "ERROR: [LISTENER] socket bind failed: " + std::string(std::strerror(EADDRNOTAVAIL)) +
             " (interface 192.0.2.1:" + port + ")\n"},
        {"logfifo.cfg", common + "logfile = " + fifo + "\n", 1,
         "ERROR: [log] " + fifo + ": not a regular file\n"},
        {"allow.cfg", common + "controlchannel.allow = 127.0.0.1, nowhere\n", 1,
         "ERROR: controlchannel.allow: bad entry \"nowhere\" (expected an IPv4 address such as "
         "192.168.10.5 or a range such as 192.168.10.0/24)\n"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.content);
        const auto result =
            ChildProcess::run(TargetProgram::command({QEL_BINARY, "--check-config", path}));
        EXPECT_EQ(result.status, c.status) << c.name;
        std::string expected = c.output;
        if (const auto at = expected.find("<path>"); at != std::string::npos) {
            expected.replace(at, 6, path);
        }
        EXPECT_EQ(result.output, expected) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("qel.log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("lensmemory.cfg")));

    // The lens memory is read too.
    std::ofstream(dir.file("lensmemory.cfg")) << "zoommax = lots\n";
    const auto lens = ChildProcess::run(
        TargetProgram::command({QEL_BINARY, "--check-config", dir.file("good.cfg")}));
    EXPECT_EQ(lens.status, 1);
    EXPECT_EQ(lens.output, "ERROR: [config] " + dir.file("lensmemory.cfg") +
                               ": zoommax = \"lots\": not an integer\n");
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
