#pragma once

#include <functional>
#include <string>

namespace qel {

// The command line of a service tool: "-c FILE" names its configuration,
// "--help" and "--version" answer and end. A usage fault exits 2 with a hint
// to --help; a fault while serving exits 1 with its message.
class ServiceCommandLine {
public:
    // Serves with the configuration's path and whether it was named.
    using Serve = std::function<int(const std::string& configPath, bool named)>;

    // The usage text's "@CONFIG@" stands for defaultConfig. Returns the
    // exit status.
    static int run(int argc, char** argv, const std::string& name, const std::string& usage,
                   const std::string& defaultConfig, const Serve& serve);
};

}  // namespace qel
