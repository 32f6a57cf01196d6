#include "MqttConfig.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "ConfigFile.h"
#include "ConfigValue.h"
#include "DaemonSettings.h"
#include "InstallPrefix.h"
#include "MainConfig.h"
#include "UniqueFd.h"
#include "WholeFile.h"

namespace qel {

namespace {

// A topic the bridge publishes below or subscribes to: no wildcard, no
// empty level at either end, nothing that is not text.
void checkTopic(const std::string& key, const std::string& topic) {
    if (topic.empty()) {
        throw std::runtime_error(key + " must not be empty");
    }
    for (const unsigned char c : topic) {
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f) {
            throw std::runtime_error(key + " may hold no wildcard or control character: " + topic);
        }
    }
    if (topic.front() == '/' || topic.back() == '/') {
        throw std::runtime_error(key + " must not begin or end with \"/\": " + topic);
    }
}

// The first line of a file that only its owner and group may read: a
// password others can read is no secret.
std::string readPassword(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0) {
        throw std::runtime_error("passwordfile cannot be read: " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("passwordfile is no regular file: " + path);
    }
    if ((info.st_mode & (S_IRWXO | S_IWGRP)) != 0) {
        throw std::runtime_error("passwordfile " + path +
                                 " may be read or written by others: make it mode 0600 or 0640");
    }
    std::string text;
    try {
        text = WholeFile::read(fd.get(), 4096);
    } catch (const std::exception& failure) {
        throw std::runtime_error("passwordfile " + path + ": " + failure.what());
    }
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) {
        throw std::runtime_error("passwordfile holds no password: " + path);
    }
    return text;
}

}  // namespace

std::string MqttConfig::defaultConfigFile() {
    return InstallPrefix::path("/etc/qel-mqtt.cfg");
}

std::string MqttConfig::topicLevel(const std::string& hostName) {
    std::string level = hostName.empty() ? "qel" : hostName;
    for (char& c : level) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) {
            c = '_';
        }
    }
    return level;
}

MqttConfig MqttConfig::load(const std::string& path, bool named, const std::string& hostName) {
    if (named && !ConfigFile::exists(path)) {
        throw std::runtime_error("config file not found: " + path);
    }
    const ConfigFile file(path);
    MqttConfig config;
    const std::string level = topicLevel(hostName);

    config.caFile = file.getString("cafile");
    config.certFile = file.getString("certfile");
    config.keyFile = file.getString("keyfile");
    if (config.certFile.empty() != config.keyFile.empty()) {
        throw std::runtime_error("certfile and keyfile go together");
    }
    if (!config.certFile.empty() && config.caFile.empty()) {
        throw std::runtime_error("a client certificate needs TLS: set cafile");
    }
    const std::string broker = file.getString("broker");
    config.brokerPort = config.caFile.empty() ? defaultPort : defaultTlsPort;
    if (!broker.empty()) {
        const auto colon = broker.rfind(':');
        config.brokerHost = broker.substr(0, colon);
        if (colon != std::string::npos) {
            const std::string port = broker.substr(colon + 1);
            config.brokerPort = ConfigValue::port(port, "broker", port);
        }
        if (config.brokerHost.empty()) {
            throw std::runtime_error("broker has no host: " + broker);
        }
    }
    config.userName = file.getString("username");
    const std::string passwordFile = file.getString("passwordfile");
    if (!passwordFile.empty()) {
        if (config.userName.empty()) {
            throw std::runtime_error("passwordfile needs a username");
        }
        config.password = readPassword(passwordFile);
    }
    config.clientId = file.getString("clientid");
    if (config.clientId.empty()) {
        config.clientId = "qel-mqtt-" + level;
    }
    if (config.clientId.size() > 23 * 4) {
        throw std::runtime_error("clientid is too long: " + config.clientId);
    }
    config.baseTopic = file.getString("basetopic");
    if (config.baseTopic.empty()) {
        config.baseTopic = "qel/" + level;
    }
    checkTopic("basetopic", config.baseTopic);
    const std::string group = file.getString("grouptopic");
    if (!group.empty()) {
        config.groupTopic = group;
    }
    checkTopic("grouptopic", config.groupTopic);
    if (config.groupTopic == config.baseTopic) {
        throw std::runtime_error("grouptopic and basetopic must differ");
    }
    // Present and empty turns discovery off; absent keeps the default.
    const std::string prefix = file.getString("discoveryprefix");
    if (!prefix.empty()) {
        config.discoveryPrefix = prefix;
    } else if (!file.getList("discoveryprefix").empty()) {
        config.discoveryPrefix.clear();
    }
    if (!config.discoveryPrefix.empty()) {
        checkTopic("discoveryprefix", config.discoveryPrefix);
    }
    config.keepalive = ConfigValue::boundedInt(file, "keepalive", defaultKeepalive, 5, 3600);
    config.slots = ConfigValue::boundedInt(file, "slots", defaultSlots, 0, maxSlots);
    config.watchLease = ConfigValue::boundedInt(file, "watchlease", defaultWatchLease, 2, 3600);

    config.qelConfig = file.getString("qelconfig");
    if (config.qelConfig.empty()) {
        config.qelConfig = MainConfig::defaultConfigFile();
    }
    const auto daemon = DaemonSettings::read(config.qelConfig);
    config.controlHost = daemon.controlHost;
    config.controlPort = daemon.controlPort;
    return config;
}

}  // namespace qel
