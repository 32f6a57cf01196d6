#include "DaemonSettings.h"

#include <stdexcept>

#include "ConfigValue.h"

namespace qel {

DaemonSettings DaemonSettings::read(const std::string& path) {
    DaemonSettings settings;
    settings.file = path == MainConfig::defaultConfigFile() ? MainConfig::createDefault()
                                                            : MainConfig::createFromFile(path);
    const auto channels = settings.file->controlChannels();
    if (channels.empty()) {
        throw std::runtime_error(path + " has no controlchannel");
    }
    ConfigValue::endpoint(channels.front(), "controlchannel", settings.controlHost,
                          settings.controlPort);
    if (settings.controlHost.empty() || settings.controlHost == "*" ||
        settings.controlHost == "0.0.0.0") {
        settings.controlHost = "127.0.0.1";
    }
    return settings;
}

}  // namespace qel
