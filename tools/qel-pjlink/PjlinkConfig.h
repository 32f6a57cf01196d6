#pragma once

#include <map>
#include <optional>
#include <string>

namespace qel {

// qel-pjlink's settings: its own key/value file (where to listen, the
// password file, the names it reports, the input table) and what it takes
// from the daemon's main configuration (the control channel, the definition
// file and the model).
class PjlinkConfig {
public:
    static constexpr const char* defaultListen = "127.0.0.1:4352";
    static constexpr int defaultIdleTimeout = 30;
    static constexpr std::size_t maxPassword = 32;

    enum class VideoMute { Auto, PictureMute, Shutter };

    static std::string defaultConfigFile();

    // Reads qel-pjlink's file (a missing one at the default path gives the
    // defaults; a missing named one is an error), the password file and the
    // daemon's configuration. Raises std::runtime_error with a message for
    // the user: a bad line or value, a password file others may read, or a
    // listening address other than loopback without a password.
    static PjlinkConfig load(const std::string& path, bool named);

    // Whether clients must log in.
    bool passwordSet() const { return !password.empty(); }

    std::string listenAddress;  // IPv4, numeric
    int listenPort = 4352;      // 0: any free port
    std::string password;       // read from passwordFile
    std::string passwordFile;
    bool allowNoPassword = false;
    std::string name;          // NAME ?
    std::string manufacturer;  // INF1 ?
    std::string product;       // INF2 ?; empty: the model's name
    VideoMute videoMute = VideoMute::Auto;
    std::optional<bool> assumePower;
    std::map<std::string, int> inputs;  // "31" to the model's input number
    bool search = false;                // class 2 and its search on UDP
    int idleTimeout = defaultIdleTimeout;
    std::string qelConfig;

    std::string controlHost;
    int controlPort = 7781;
    std::string definitionFile;
    std::string projector;
    std::map<std::string, std::string> commandOverrides;  // the daemon's "cmd." keys
};

}  // namespace qel
