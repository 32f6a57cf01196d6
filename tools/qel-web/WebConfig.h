#pragma once

#include <string>
#include <vector>

#include "FleetList.h"

namespace qel {

// qel-web's settings: its own key/value file (where to listen, the password
// hash, the slot labels' file) and what it takes from the daemon's main
// configuration (the control channel, the definition file and model, the
// log file, the lens travel reductions).
class WebConfig {
public:
    static constexpr const char* defaultListen = "127.0.0.1:8780";
    static constexpr int defaultSlots = 8;
    static constexpr int maxSlots = 99;
    // Seconds in which a request's headers and body must have arrived.
    static constexpr int defaultRequestTimeout = 10;
    static constexpr int maxRequestTimeout = 30;

    static std::string defaultConfigFile();
    static std::string defaultLabelsFile();

    // Reads qel-web's file (a missing one at the default path gives the
    // defaults; a missing named one is an error) and the daemon's. Raises
    // std::runtime_error with a message for the user: a bad line or value,
    // or a listening address other than 127.0.0.1 without a valid password
    // hash.
    static WebConfig load(const std::string& path, bool named);

    // Whether a browser must log in: always when a password is set, and it
    // must be set on any address but 127.0.0.1.
    bool loginRequired() const { return !passwordHash.empty(); }

    std::string listenAddress;  // IPv4, numeric
    int listenPort = 8780;      // 0: any free port
    std::string passwordHash;
    std::string qelConfig;
    std::string labelsFile;
    int slots = defaultSlots;
    int requestTimeout = defaultRequestTimeout;
    // The projectors shown together on the fleet page; none without "fleet".
    std::vector<FleetList::Member> fleet;
    // The fleet's name of the projector whose panel this is, if it is one.
    std::string fleetName;

    std::string controlHost;
    int controlPort = 7781;
    std::string definitionFile;
    std::string projector;
    std::string logFile;
    std::string zoomReduceMax;
    std::string focusReduceMax;
    // As the daemon's configuration has them, empty where it has none.
    std::string zoomResetSteps;
    std::string focusResetSteps;
    std::string serialDelay;
    std::string serialTimeout;
};

}  // namespace qel
