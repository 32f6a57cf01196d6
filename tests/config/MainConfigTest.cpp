#include "MainConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "InstallPrefix.h"
#include "TempDir.h"

namespace qel {
namespace {

using Commands = std::map<std::string, std::string>;
using test::TempDir;

TEST(MainConfig, DefaultPathsComeFromTheInstallPrefix) {
    const std::string prefix = InstallPrefix::value;
    EXPECT_EQ(MainConfig::defaultConfigFile(), prefix + "/etc/qel.cfg");
    EXPECT_EQ(MainConfig::defaultDefinitionFile(), prefix + "/lib/qel.ccd");
    EXPECT_EQ(MainConfig::defaultLogFile(), prefix + "/var/run/qel.log");
    EXPECT_EQ(MainConfig::defaultLensMemoryFile(), prefix + "/var/lensmemory.cfg");
}

TEST(MainConfig, TheLensMemoryPathIsTheKeysOrTheDefault) {
    TempDir dir;
    const auto absent = MainConfig::createFromFile(dir.write("absent.cfg", "projector = P\n"));
    EXPECT_EQ(absent->lensMemoryFile(), MainConfig::defaultLensMemoryFile());
    const auto given =
        MainConfig::createFromFile(dir.write("given.cfg", "lensmemory = /srv/lens.cfg\n"));
    EXPECT_EQ(given->lensMemoryFile(), "/srv/lens.cfg");
    // Not written into the table: a dump shows only what the file holds.
    EXPECT_EQ(absent->getString("lensmemory"), "");
    const auto empty = MainConfig::createFromFile(dir.write("empty.cfg", "lensmemory =\n"));
    try {
        empty->lensMemoryFile();
        FAIL() << "an empty lensmemory is accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "[config] lensmemory: empty path");
    }
}

TEST(MainConfig, TheWorkedExample) {
    TempDir dir;
    const auto config =
        MainConfig::createFromFile(dir.write("qel.cfg",
                                             "; serial projector box\n"
                                             "projector = MODEL-NAME-FROM-THE-DEFINITION-FILE\n"
                                             "serial.device = /dev/ttyUSB0\n"
                                             "serial.baudrate = 19200\n"
                                             "serial.parity = none\n"
                                             "controlchannel = 127.0.0.1:7781, 192.168.1.20:7781\n"
                                             "cmd.CMD_ZOOM_PLUS = &CMD_ZOOM_PLUS3\n"));
    EXPECT_EQ(config->controlChannels(),
              (std::vector<std::string>{"127.0.0.1:7781", "192.168.1.20:7781"}));
    EXPECT_EQ(config->definitionFile(), MainConfig::defaultDefinitionFile());
    EXPECT_EQ(config->logFile(), MainConfig::defaultLogFile());
    EXPECT_EQ(config->projector(), "MODEL-NAME-FROM-THE-DEFINITION-FILE");
    EXPECT_EQ(config->serialDevice(), "/dev/ttyUSB0");
    EXPECT_EQ(config->getInt("serial.baudrate", -1), 19200);
    EXPECT_EQ(config->getString("serial.parity"), "none");
    EXPECT_EQ(config->commands(), (Commands{{"CMD_ZOOM_PLUS", "&CMD_ZOOM_PLUS3"}}));
    // The override stays in the main table as well.
    EXPECT_EQ(config->getString("cmd.CMD_ZOOM_PLUS"), "&CMD_ZOOM_PLUS3");
}

TEST(MainConfig, AMissingDefaultFileGivesTheThreeDefaultsAlone) {
    // The test build's prefix lies in the build tree and holds no configuration.
    ASSERT_FALSE(ConfigFile::exists(MainConfig::defaultConfigFile()));
    const auto config = MainConfig::createDefault();
    EXPECT_EQ(config->filePath(), MainConfig::defaultConfigFile());
    EXPECT_EQ(config->controlChannels(), (std::vector<std::string>{"127.0.0.1:7781"}));
    EXPECT_EQ(config->definitionFile(), MainConfig::defaultDefinitionFile());
    EXPECT_EQ(config->logFile(), MainConfig::defaultLogFile());
    EXPECT_EQ(config->projector(), "");
    EXPECT_EQ(config->serialDevice(), "");
    EXPECT_TRUE(config->commands().empty());
}

TEST(MainConfig, ANamedFileThatDoesNotExistIsAnError) {
    try {
        MainConfig::createFromFile("/no/such/file");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "config file not found: /no/such/file");
    }
}

TEST(MainConfig, AParseErrorLeavesTheCreation) {
    TempDir dir;
    const std::string path = dir.write("bad.cfg", "projector = P1\nbroken\n");
    try {
        MainConfig::createFromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "[config] " + path + ", line 2: parse error");
    }
}

TEST(MainConfig, AnEmptyValueKeepsTheDefaultAway) {
    TempDir dir;
    const auto config = MainConfig::createFromFile(
        dir.write("qel.cfg", "logfile =\ncontrolchannel =\ndefinitionfile = /x.ccd\n"));
    EXPECT_EQ(config->logFile(), "");
    EXPECT_EQ(config->controlChannels(), (std::vector<std::string>{""}));
    EXPECT_EQ(config->definitionFile(), "/x.ccd");
}

TEST(MainConfig, OnlyLowerCaseCmdDotKeysAreOverrides) {
    TempDir dir;
    const auto config = MainConfig::createFromFile(dir.write("qel.cfg",
                                                             "cmd. = empty identifier\n"
                                                             "CMD.CMD_ON = upper case\n"
                                                             "cmd = too short\n"
                                                             "cmdx = no dot\n"
                                                             "cmd.CMD_POWER_ON = PON\\x0d\n"));
    EXPECT_EQ(config->commands(),
              (Commands{{"", "empty identifier"}, {"CMD_POWER_ON", "PON\\x0d"}}));
}

TEST(MainConfig, ReloadRebuildsDefaultsAndOverrides) {
    TempDir dir;
    const std::string path = dir.write("qel.cfg", "cmd.CMD_POWER_ON = a\nlogfile = /a.log\n");
    const auto config = MainConfig::createFromFile(path);
    dir.write("qel.cfg", "cmd.CMD_POWER_OFF = b\n");
    config->reload();
    EXPECT_EQ(config->commands(), (Commands{{"CMD_POWER_OFF", "b"}}));
    EXPECT_EQ(config->logFile(), MainConfig::defaultLogFile());

    // Removed since the start: defaults only, no new existence check.
    std::remove(path.c_str());
    config->reload();
    EXPECT_TRUE(config->commands().empty());
    EXPECT_EQ(config->controlChannels(), (std::vector<std::string>{"127.0.0.1:7781"}));
}

}  // namespace
}  // namespace qel
