#include "ConfigCheck.h"

#include <exception>
#include <memory>

#include "CommandExecutor.h"
#include "Console.h"
#include "Listener.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "SenderAllowList.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "UnconnectedModel.h"

namespace qel {

int ConfigCheck::run(const std::string& path) {
    // The components print what they read as they would at a start; only
    // the verdict is wanted here.
    Console::setMuted(true);
    std::string model;
    try {
        model = check(path);
    } catch (const std::exception& error) {
        Console::setMuted(false);
        Console::line(std::string("ERROR: ") + error.what());
        return 1;
    }
    Console::setMuted(false);
    Console::line("configuration ok: " + (path.empty() ? MainConfig::defaultConfigFile() : path));
    Console::line(model.empty() ? "dumb mode" : "model: " + model);
    return 0;
}

std::string ConfigCheck::check(const std::string& path) {
    const auto mainConfig =
        path.empty() ? MainConfig::createDefault() : MainConfig::createFromFile(path);
    SenderAllowList::parse(mainConfig->getString("controlchannel.allow"));
    ProjectorDefinitionFile definitions(mainConfig->definitionFile());
    const std::string name = mainConfig->projector();
    const auto model = definitions.getProjector(name);
    if (!model) {
        mainConfig->getInt("serial.debug", 0);
    } else {
        const LineSettings& line = model->line();
        SerialSettings(line.bytesize, line.stopbits, line.parity, line.baudrate, line.timeout,
                       line.delay)
            .load(*mainConfig);
        model->applyOverrides(mainConfig->commands());
        // The axes and the lens memory as a start builds them; the model
        // stays unconnected, so no port is opened, and nothing is written
        // before a command asks for it.
        UnconnectedModel unconnected(*model);
        StatusFlags flags;
        Logger log;  // with no file: nothing is written
        CommandExecutor control(unconnected, *mainConfig, flags, log);
    }
    for (const auto& interface : mainConfig->controlChannels()) {
        Listener::checkInterface(interface);
    }
    return model ? name : "";
}

}  // namespace qel
