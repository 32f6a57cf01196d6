#include "ProjectorLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Command.h"
#include "Logger.h"
#include "MainConfig.h"
#include "ProjectorDefinitionFile.h"
#include "PseudoTerminal.h"
#include "SerialConnector.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "TempDir.h"
#include "TestModels.h"

namespace qel {
namespace {

using namespace std::string_literals;
using Argument = Projector::Argument;
using test::TempDir;
using test::TestModels;

// Settings at serial debug level 2: no port, every command only logged.
SerialSettings withoutPort(const TempDir& dir) {
    SerialSettings settings(8, 1, 0, 9600, 0, 0);
    settings.load(*MainConfig::createFromFile(dir.write("qel.cfg", "serial.debug = 2\n")));
    return settings;
}

TEST(ProjectorLink, ACommandReachesTheConnectorAsTheModelsBytes) {
    TempDir dir;
    Logger log;
    StatusFlags flags;
    testing::internal::CaptureStdout();
    auto connector = std::make_unique<SerialConnector>(withoutPort(dir), log, flags);
    SerialConnector& line = *connector;
    ProjectorLink link(TestModels::workedExample(), std::move(connector), log);
    EXPECT_TRUE(link.send(Command("BRIGHTNESS 50")));
    EXPECT_TRUE(link.send(Command("ON")));
    EXPECT_TRUE(link.send(Command("SHON")));  // not in the model: nothing at all
    EXPECT_TRUE(link.sendRaw("\x01\x02"));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console,
              "[RS232] entering NO_SERIAL_DEVICE debug mode: serial init & write disabled\n"
              "[RS232] DEBUG - command string is: BRT=050\\x0d [42 52 54 3d 30 35 30 0d]\n"
              "[RS232] DEBUG - command string is: PON\\x0d [50 4f 4e 0d]\n"
              "[RS232] DEBUG - command string is: \\x01\\x02 [01 02]\n");
    EXPECT_TRUE(link.defines(CommandId::powerOff));
    EXPECT_FALSE(link.defines(CommandId::shutterOn));
    EXPECT_FALSE(link.isOffline());
    link.setDelay(7);
    EXPECT_EQ(line.settings().delay(), 7);
    EXPECT_EQ(flags.text(), "HELO DEBUG");
}

TEST(ProjectorLink, ACommandWhoseDefinitionDoesNotFitItsTemplateIsDroppedWithALogLine) {
    struct Case {
        std::map<int, Argument> arguments;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {{{1, TestModels::argument(3, 2, 'A')}},
         "BRIGHTNESS 5",
         "argument 1 at position 3 lies beyond its 2-byte template"},
        // Never the bare template: the executor refuses it before, this is the last guard.
        {{{1, TestModels::argument(1, 3, 'A')}},
         "BRIGHTNESS x",
         "argument 1 \"x\" is not an integer"},
    };
    TempDir dir;
    StatusFlags flags;
    const std::string logPath = dir.file("qel.log");
    Logger log;
    log.setFile(logPath);
    for (const auto& c : cases) {
        const std::string name = Command(c.line).name();
        testing::internal::CaptureStdout();
        ProjectorLink link(Projector("T", {{name, "T\r"}}, {{name, c.arguments}}, 0),
                           std::make_unique<SerialConnector>(withoutPort(dir), log, flags), log);
        EXPECT_TRUE(link.send(Command(c.line)));  // the line itself did not fail
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string line =
            "- dropped command " + Command(c.line).text() + " for projector T: " + c.reason;
        EXPECT_EQ(console.substr(console.find('\n') + 1), line + "\n");
        EXPECT_NE(TempDir::read(logPath).find(" " + line + "\n"), std::string::npos);
    }
}

TEST(ProjectorLink, AConnectedModelSendsItsExactBytesToThePort) {
    TempDir dir;
    test::PseudoTerminal port;
    ProjectorDefinitionFile file(
        TestModels::write(dir, "models.ccd",
                          "projector SUM\n"
                          "    baudrate 9600\n"
                          "    timeout 100\n"
                          "    checksum sum\n"
                          "    command OFF \"POF\\r\"\n"
                          "    command ON \"PON\\r\"\n"
                          "    command BRIGHTNESS \"BRT=\\r\"\n"
                          "    argument BRIGHTNESS 1 type A pos 4 len 3 min 0 max 100\n"));
    const auto config = MainConfig::createFromFile(dir.write(
        "qel.cfg", "serial.device = " + port.path() +
                       "\ncmd.CMD_POWER_ON = &CMD_POWER_OFF\ncmd.CMD_SHUTTER_ON = SH\\x00\n"));
    auto model = file.getProjector("SUM");
    ASSERT_NE(model, nullptr);
    const LineSettings& line = model->line();
    SerialSettings settings(line.bytesize, line.stopbits, line.parity, line.baudrate, line.timeout,
                            line.delay);
    settings.load(*config);
    Logger log;
    StatusFlags flags;
    testing::internal::CaptureStdout();
    auto connector = std::make_unique<SerialConnector>(settings, log, flags);
    testing::internal::GetCapturedStdout();
    model->applyOverrides(config->commands());
    ProjectorLink link(std::move(*model), std::move(connector), log);

    port.write("OK\r");  // a projector's answer, read and dropped by the next command
    link.send(Command("BRIGHTNESS 50"));
    EXPECT_EQ(port.read(9, std::chrono::seconds(2)),
              "BRT=050\r"s + char(0x42 + 0x52 + 0x54 + 0x3d + 0x30 + 0x35 + 0x30 + 0x0d));
    link.send(Command("ON"));  // now sends what OFF sends
    EXPECT_EQ(port.read(5, std::chrono::seconds(2)), "\x50\x4f\x46\x0d\xf2");
    link.send(Command("SHON"));
    EXPECT_EQ(port.read(4, std::chrono::seconds(2)), "SH\0"s + char(0x53 + 0x48));
    link.send(Command("SHOFF"));  // not in the model: nothing goes out
    link.sendRaw("\x01");
    EXPECT_EQ(port.readQuiet(std::chrono::milliseconds(200)), "\x01");
    EXPECT_EQ(port.takeUnreadInput(std::chrono::milliseconds(50)), "");
}

}  // namespace
}  // namespace qel
