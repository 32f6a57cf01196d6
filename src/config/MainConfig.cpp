#include "MainConfig.h"

#include <stdexcept>

#include "InstallPrefix.h"

namespace qel {

std::string MainConfig::defaultConfigFile() {
    return InstallPrefix::path("/etc/qel.cfg");
}

std::string MainConfig::defaultDefinitionFile() {
    return InstallPrefix::path("/lib/qel.ccd");
}

std::string MainConfig::defaultLogFile() {
    return InstallPrefix::path("/var/run/qel.log");
}

std::string MainConfig::defaultLensMemoryFile() {
    return InstallPrefix::path("/var/lensmemory.cfg");
}

std::unique_ptr<MainConfig> MainConfig::createDefault() {
    return std::unique_ptr<MainConfig>(new MainConfig(defaultConfigFile()));
}

std::unique_ptr<MainConfig> MainConfig::createFromFile(const std::string& path) {
    if (!exists(path)) {
        throw std::runtime_error("config file not found: " + path);
    }
    return std::unique_ptr<MainConfig>(new MainConfig(path));
}

MainConfig::MainConfig(const std::string& path) : ConfigFile(path) {
    applyDefaults();
    collectCommands();
}

std::vector<std::string> MainConfig::controlChannels() const {
    return getList("controlchannel");
}

std::string MainConfig::definitionFile() const {
    return getString("definitionfile");
}

std::string MainConfig::logFile() const {
    return getString("logfile");
}

std::string MainConfig::projector() const {
    return getString("projector");
}

std::string MainConfig::serialDevice() const {
    return getString("serial.device");
}

std::string MainConfig::lensMemoryFile() const {
    const auto entry = entries_.find("lensmemory");
    if (entry == entries_.end()) {
        return defaultLensMemoryFile();
    }
    if (entry->second.empty()) {
        throw std::runtime_error("[config] lensmemory: empty path");
    }
    return entry->second;
}

void MainConfig::reload() {
    ConfigFile::reload();
    commands_.clear();
    applyDefaults();
    collectCommands();
}

void MainConfig::applyDefaults() {
    // emplace keeps a value that is present, an empty one included.
    entries_.emplace("controlchannel", defaultControlChannel);
    entries_.emplace("definitionfile", defaultDefinitionFile());
    entries_.emplace("logfile", defaultLogFile());
}

void MainConfig::collectCommands() {
    static const std::string prefix = "cmd.";
    for (const auto& [key, value] : entries_) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            commands_[key.substr(prefix.size())] = value;
        }
    }
}

}  // namespace qel
