// Fuzz target for the main configuration: any file gives a configuration or
// a clear error, never a crash, and everything a start reads from it (the
// serial keys, the command overrides, the lens axes' parameters) takes its
// values or names the fault. Reading the file again gives the same values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "LensAxis.h"
#include "LensMemory.h"
#include "MainConfig.h"
#include "MemoryFile.h"
#include "Projector.h"
#include "SerialSettings.h"
#include "UnconnectedModel.h"

using namespace qel;

namespace {

std::shared_ptr<Projector> model() {
    Projector::CommandTable commands = {
        {"ON", "PON\r"}, {"BRIGHTNESS", "BRT=\r"}, {"AZ+", "+"}, {"AZ-", "-"}, {"Z---", "<"}};
    Projector::ArgumentTable arguments;
    arguments["BRIGHTNESS"][1].pos = 4;
    arguments["BRIGHTNESS"][1].len = 3;
    arguments["BRIGHTNESS"][1].max = 100;
    arguments["BRIGHTNESS"][1].type = 'A';
    return std::make_shared<Projector>("fuzz", commands, arguments, 0);
}

// What a start does with the configuration, short of opening files and ports.
void start(const MainConfig& config, const std::string& emptyLensMemory) {
    config.getControlChannels();
    config.getDefinitionFile();
    config.getLogFile();
    config.getProjector();

    SerialSettings settings(8, 1, 0, 9600, 0, 0);
    settings.load(config);
    settings.toTermios();

    const auto projector = model();
    projector->applyOverrides(config.getCommands());
    for (const auto& entry : projector->commands()) {
        try {
            projector->build(Command(entry.first + " 50"));
        } catch (const std::runtime_error&) {
            // An override that moved a template below its argument.
        }
    }

    UnconnectedModel sink(*projector);
    const std::vector<std::shared_ptr<LensAxis>> axes = {
        std::make_shared<LensAxis>(Axis::zoom, sink),
        std::make_shared<LensAxis>(Axis::focus, sink)};
    LensMemory lens(emptyLensMemory, config, axes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    const fuzz::MemoryFile noLensMemory(data, 0);
    if (!file.isValid() || !noLensMemory.isValid()) {
        return 0;
    }
    std::shared_ptr<MainConfig> config;
    try {
        config = MainConfig::createFromFile(file.path());
    } catch (const std::runtime_error&) {
        return 0;  // a line without "="
    }
    const auto commands = config->getCommands();
    const auto channels = config->getControlChannels();
    config->reload();
    if (config->getCommands() != commands || config->getControlChannels() != channels) {
        __builtin_trap();
    }
    try {
        start(*config, noLensMemory.path());
    } catch (const std::runtime_error&) {
        // A start error that names the key and its fault.
    } catch (const std::invalid_argument&) {
        // The "stoi" errors of a value that is no number: a start error.
    } catch (const std::out_of_range&) {
    }
    return 0;
}
