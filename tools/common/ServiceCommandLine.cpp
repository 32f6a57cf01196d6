#include "ServiceCommandLine.h"

#include <exception>
#include <iostream>
#include <vector>

#include "CommandLine.h"
#include "ToolVersion.h"

namespace qel {

int ServiceCommandLine::run(int argc, char** argv, const std::string& name,
                            const std::string& usage, const std::string& defaultConfig,
                            const Serve& serve) {
    std::string configPath = defaultConfig;
    bool named = false;
    try {
        CommandLine line(std::vector<std::string>(argv + 1, argv + argc));
        for (std::string option; !(option = line.nextOption()).empty();) {
            if (option == "-c" || option == "--config") {
                configPath = line.value();
                named = true;
            } else if (option == "-h" || option == "--help") {
                line.noValue();
                std::string text = usage;
                text.replace(text.find("@CONFIG@"), 8, defaultConfig);
                std::cout << text;
                return 0;
            } else if (option == "-V" || option == "--version") {
                line.noValue();
                std::cout << name << " " << ToolVersion::version << std::endl;
                return 0;
            } else {
                throw CommandLine::UsageError("unknown option " + option);
            }
        }
        if (!line.rest().empty()) {
            throw CommandLine::UsageError("unexpected argument " + line.rest().front());
        }
    } catch (const CommandLine::UsageError& wrong) {
        std::cerr << name << ": " << wrong.what() << "\n(" << name << " --help shows the usage)"
                  << std::endl;
        return 2;
    }
    try {
        return serve(configPath, named);
    } catch (const std::exception& failure) {
        std::cerr << name << ": " << failure.what() << std::endl;
        return 1;
    }
}

}  // namespace qel
