#include "ConfigCheck.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CommandExecutor.h"
#include "Console.h"
#include "Listener.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "SenderAllowList.h"
#include "SerialConnector.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "UnconnectedModel.h"

namespace qel {

int ConfigCheck::run(const std::string& path) {
    // The components print what they read as they would at a start; only
    // the verdict is wanted here.
    Console::setMuted(true);
    Verdict verdict;
    try {
        verdict = check(path);
    } catch (const std::exception& error) {
        Console::setMuted(false);
        Console::line(std::string("ERROR: ") + error.what());
        return 1;
    }
    Console::setMuted(false);
    Console::line("configuration ok: " + (path.empty() ? MainConfig::defaultConfigFile() : path));
    Console::line(verdict.model.empty() ? "dumb mode" : "model: " + verdict.model);
    if (!verdict.missingDevice.empty()) {
        Console::line("serial device missing: " + verdict.missingDevice +
                      " (the daemon runs OFFLINE until it is there)");
    }
    return 0;
}

ConfigCheck::Verdict ConfigCheck::check(const std::string& path) {
    Verdict verdict;
    const auto mainConfig =
        path.empty() ? MainConfig::createDefault() : MainConfig::createFromFile(path);
    // In the order a start meets them, so that the error is the start's.
    Logger::checkFile(mainConfig->logFile());
    SenderAllowList::parse(mainConfig->getString("controlchannel.allow"));
    const std::vector<std::string> interfaces = mainConfig->controlChannels();
    Listener::checkInterfaces(interfaces);
    ProjectorDefinitionFile definitions(mainConfig->definitionFile());
    const std::string name = mainConfig->projector();
    const auto model = definitions.getProjector(name);
    if (!model) {
        mainConfig->getInt("serial.debug", 0);
    } else {
        const LineSettings& line = model->line();
        SerialSettings settings(line.bytesize, line.stopbits, line.parity, line.baudrate,
                                line.timeout, line.delay);
        settings.load(*mainConfig);
        // Looked at, not opened: the running daemon may hold the port. A
        // device that is not there is no error: the daemon starts offline.
        if (settings.debug() != 2 && !SerialConnector::checkDevice(settings.device())) {
            verdict.missingDevice = settings.device();
        }
        model->applyOverrides(mainConfig->commands());
        // The axes and the lens memory as a start builds them; the model
        // stays unconnected, so no port is opened, and nothing is written
        // before a command asks for it.
        UnconnectedModel unconnected(*model);
        StatusFlags flags;
        Logger log;  // with no file: nothing is written
        CommandExecutor control(unconnected, *mainConfig, flags, log);
        verdict.model = name;
    }
    for (const auto& interface : interfaces) {
        Listener::checkBindable(interface);
    }
    return verdict;
}

}  // namespace qel
