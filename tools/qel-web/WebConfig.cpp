#include "WebConfig.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "ConfigFile.h"
#include "ConfigValue.h"
#include "InstallPrefix.h"
#include "MainConfig.h"
#include "PasswordHash.h"

namespace qel {

namespace {

// "address:port" with a numeric IPv4 address; "*" or an empty address stand
// for every address, which a client reaches on loopback.
void splitEndpoint(const std::string& text, const std::string& what, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error(what + " is no address:port: " + text);
    }
    host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    std::size_t used = 0;
    int value = -1;
    try {
        value = std::stoi(portText, &used);
    } catch (const std::logic_error&) {
    }
    if (portText.empty() || used != portText.size() || value < 0 || value > 65535) {
        throw std::runtime_error(what + " has no valid port: " + text);
    }
    port = value;
}

bool isIpv4(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string WebConfig::defaultConfigFile() {
    return InstallPrefix::path("/etc/qel-web.cfg");
}

std::string WebConfig::defaultLabelsFile() {
    return InstallPrefix::path("/var/qel-web/labels.cfg");
}

WebConfig WebConfig::load(const std::string& path, bool named) {
    if (named && !ConfigFile::exists(path)) {
        throw std::runtime_error("config file not found: " + path);
    }
    const ConfigFile file(path);
    WebConfig config;

    const std::string listen = file.getString("listen");
    splitEndpoint(listen.empty() ? defaultListen : listen, "listen", config.listenAddress,
                  config.listenPort);
    if (!isIpv4(config.listenAddress)) {
        throw std::runtime_error("listen needs a numeric IPv4 address: " + listen);
    }
    config.passwordHash = file.getString("passwordhash");
    if (!config.passwordHash.empty() && !PasswordHash::isValid(config.passwordHash)) {
        throw std::runtime_error(
            "passwordhash is no password hash: make one with qel-web --hash-password");
    }
    if (config.listenAddress != "127.0.0.1" && config.passwordHash.empty()) {
        throw std::runtime_error("listening on " + config.listenAddress +
                                 " needs a password: set passwordhash to the output of "
                                 "qel-web --hash-password");
    }
    config.qelConfig = file.getString("qelconfig");
    if (config.qelConfig.empty()) {
        config.qelConfig = MainConfig::defaultConfigFile();
    }
    config.labelsFile = file.getString("labels");
    if (config.labelsFile.empty()) {
        config.labelsFile = defaultLabelsFile();
    }
    config.slots = ConfigValue::boundedInt(file, "slots", defaultSlots, 1, maxSlots, "");
    config.requestTimeout =
        ConfigValue::boundedInt(file, "requesttimeout", defaultRequestTimeout, 1, maxRequestTimeout, " seconds");
    config.fleet = FleetList::parse(file.getString("fleet"));

    // The daemon's file is read the way the daemon reads it: its default
    // path may be missing, a named one must exist.
    const auto daemon = config.qelConfig == MainConfig::defaultConfigFile()
                            ? MainConfig::createDefault()
                            : MainConfig::createFromFile(config.qelConfig);
    const auto channels = daemon->controlChannels();
    if (channels.empty()) {
        throw std::runtime_error(config.qelConfig + " has no controlchannel");
    }
    splitEndpoint(channels.front(), "controlchannel", config.controlHost, config.controlPort);
    if (config.controlHost.empty() || config.controlHost == "*" ||
        config.controlHost == "0.0.0.0") {
        config.controlHost = "127.0.0.1";
    }
    config.definitionFile = daemon->definitionFile();
    config.projector = daemon->projector();
    config.logFile = daemon->logFile();
    config.zoomReduceMax = daemon->getString("abszoom.reducemax");
    config.focusReduceMax = daemon->getString("absfocus.reducemax");
    config.zoomResetSteps = daemon->getString("abszoom.resetsteps");
    config.focusResetSteps = daemon->getString("absfocus.resetsteps");
    config.serialDelay = daemon->getString("serial.delay");
    config.serialTimeout = daemon->getString("serial.timeout");
    return config;
}

}  // namespace qel
