#pragma once

#include <string>

namespace qel {

// qel-mqtt's settings: its own key/value file (the broker, how to log in to
// it, the topics) and the daemon's control channel, taken from the daemon's
// main configuration.
class MqttConfig {
public:
    static constexpr int defaultPort = 1883;
    static constexpr int defaultTlsPort = 8883;
    static constexpr int defaultKeepalive = 60;
    static constexpr int defaultSlots = 8;
    static constexpr int maxSlots = 99;
    static constexpr int defaultWatchLease = 60;

    static std::string defaultConfigFile();

    // Reads qel-mqtt's file (a missing one at the default path gives the
    // defaults; a missing named one is an error), the password file and the
    // daemon's file. The host name fills in the default topics and client
    // id. Raises std::runtime_error with a message for the user.
    static MqttConfig load(const std::string& path, bool named, const std::string& hostName);

    // The host name as a topic level and a client id: anything but letters,
    // digits, "-", "_" and "." becomes "_".
    static std::string topicLevel(const std::string& hostName);

    std::string brokerHost = "127.0.0.1";
    int brokerPort = defaultPort;
    std::string caFile;  // TLS when set
    std::string certFile;
    std::string keyFile;
    std::string userName;
    std::string password;  // read from passwordfile
    std::string clientId;
    std::string baseTopic;
    std::string groupTopic = "qel/all";
    std::string discoveryPrefix = "homeassistant";  // empty: no discovery
    int keepalive = defaultKeepalive;
    int slots = defaultSlots;
    int watchLease = defaultWatchLease;  // seconds; renewed every half
    std::string qelConfig;

    std::string controlHost;
    int controlPort = 7781;
};

}  // namespace qel
