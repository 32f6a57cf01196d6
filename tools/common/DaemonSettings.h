#pragma once

#include <memory>
#include <string>

#include "MainConfig.h"

namespace qel {

// What a tool takes from the daemon's main configuration: the file itself
// and where its first control channel is reached.
class DaemonSettings {
public:
    // Reads the daemon's file the way the daemon reads it: its default path
    // may be missing, a named one must exist. A wildcard or empty address
    // of the channel is reached on loopback. Raises std::runtime_error with
    // a message for the user.
    static DaemonSettings read(const std::string& path);

    std::unique_ptr<MainConfig> file;
    std::string controlHost;
    int controlPort = 0;
};

}  // namespace qel
