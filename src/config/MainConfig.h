#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigFile.h"

namespace qel {

// The daemon's main configuration, with the defaults of the control channel,
// the definition file and the log file, and the command overrides collected
// from the "cmd." keys.
class MainConfig : public ConfigFile {
public:
    static std::string defaultConfigFile();
    static std::string defaultDefinitionFile();
    static std::string defaultLogFile();
    static std::string defaultLensMemoryFile();
    static constexpr const char* defaultControlChannel = "127.0.0.1:7781";

    // On the default path; a missing file gives the defaults alone.
    static std::unique_ptr<MainConfig> createDefault();

    // Raises std::runtime_error "config file not found: " + path when the
    // file does not exist, and the parse error of a bad line.
    static std::unique_ptr<MainConfig> createFromFile(const std::string& path);

    std::vector<std::string> controlChannels() const;
    std::string definitionFile() const;
    std::string logFile() const;
    std::string projector() const;
    std::string serialDevice() const;
    // "lensmemory", or its default when the key is absent. Raises
    // std::runtime_error when it is present and empty: the lens memory
    // would then be lost at every write.
    std::string lensMemoryFile() const;

    // Catalogue identifier (the key behind "cmd.") to the key's value.
    const std::map<std::string, std::string>& commands() const { return commands_; }

    // Reads the file again; defaults and overrides are applied anew.
    void reload() override;

private:
    explicit MainConfig(const std::string& path);

    void applyDefaults();
    void collectCommands();

    std::map<std::string, std::string> commands_;
};

}  // namespace qel
