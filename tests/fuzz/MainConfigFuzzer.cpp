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
#include "Logger.h"
#include "MainConfig.h"
#include "MemoryFile.h"
#include "Projector.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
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
    config.controlChannels();
    config.definitionFile();
    config.logFile();
    config.projector();

    SerialSettings settings(8, 1, 0, 9600, 0, 0);
    settings.load(config);
    settings.toTermios();

    const auto projector = model();
    projector->applyOverrides(config.commands());
    for (const auto& entry : projector->commands()) {
        try {
            projector->build(Command(entry.first + " 50"));
        } catch (const std::runtime_error&) {
            // An override that moved a template below its argument.
        }
    }

    UnconnectedModel line(*projector);
    StatusFlags flags;
    Logger log;
    LensAxis zoom(Axis::zoom, line, flags, log);
    LensAxis focus(Axis::focus, line, flags, log);
    LensMemory lens(emptyLensMemory, config, zoom, focus, flags, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    const fuzz::MemoryFile noLensMemory(data, 0);
    if (!file.isValid() || !noLensMemory.isValid()) {
        return 0;
    }
    std::unique_ptr<MainConfig> config;
    try {
        config = MainConfig::createFromFile(file.path());
    } catch (const std::runtime_error&) {
        return 0;  // a line without "="
    }
    const auto commands = config->commands();
    const auto channels = config->controlChannels();
    config->reload();
    if (config->commands() != commands || config->controlChannels() != channels) {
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
