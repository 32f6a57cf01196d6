#include "PjlinkConfig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ConfigFile.h"
#include "ConfigValue.h"
#include "DaemonSettings.h"
#include "InstallPrefix.h"
#include "MainConfig.h"
#include "UniqueFd.h"

namespace qel {

namespace {

// The file's table, every key included, for the input keys.
class PjlinkFile : public ConfigFile {
public:
    using ConfigFile::ConfigFile;
    const std::map<std::string, std::string>& entries() const { return entries_; }
};

bool flag(const ConfigFile& file, const std::string& key) {
    const std::string text = file.getString(key);
    if (text.empty() || text == "0") {
        return false;
    }
    if (text == "1") {
        return true;
    }
    throw std::runtime_error(key + " must be 0 or 1: " + text);
}

// An input code: a type digit 1..6 and a number 1..9 or A..Z.
bool isInputCode(const std::string& code) {
    return code.size() == 2 && code[0] >= '1' && code[0] <= '6' &&
           ((code[1] >= '1' && code[1] <= '9') || (code[1] >= 'A' && code[1] <= 'Z'));
}

// What a PJLink name may hold: no control characters, which would end or
// break the answer line.
std::string reportedName(const ConfigFile& file, const std::string& key,
                         const std::string& fallback, std::size_t limit) {
    std::string text = file.getString(key);
    if (text.empty()) {
        text = fallback;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw std::runtime_error(key + " holds a control character");
        }
    }
    if (text.size() > limit) {
        throw std::runtime_error(key + " is longer than " + std::to_string(limit) +
                                 " bytes: " + text);
    }
    return text;
}

std::string hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return "qel";
    }
    return std::string(buffer).substr(0, 64);
}

// The password's file must be a regular file that only its owner (root or
// this service's user) and at most its group (root's or this service's)
// may read, and nobody else may write.
std::string readPasswordFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.isValid()) {
        throw std::runtime_error("pjlink.passwordfile " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("pjlink.passwordfile " + path + ": not a regular file");
    }
    if ((info.st_mode & (S_IRWXO | S_IWGRP)) != 0 ||
        (info.st_uid != 0 && info.st_uid != ::geteuid()) ||
        ((info.st_mode & S_IRGRP) != 0 && info.st_gid != 0 && info.st_gid != ::getegid())) {
        throw std::runtime_error("pjlink.passwordfile " + path +
                                 ": others may read or change it (make it mode 0640 or 0600, "
                                 "owned by root or this service's user)");
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::runtime_error("pjlink.passwordfile " + path + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > 1024) {
            throw std::runtime_error("pjlink.passwordfile " + path + ": more than one short line");
        }
    }
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    if (text.empty()) {
        throw std::runtime_error("pjlink.passwordfile " + path + ": the password is empty");
    }
    if (text.size() > PjlinkConfig::maxPassword) {
        throw std::runtime_error("pjlink.passwordfile " + path + ": the password is longer than " +
                                 std::to_string(PjlinkConfig::maxPassword) + " bytes");
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            throw std::runtime_error("pjlink.passwordfile " + path +
                                     ": the password holds a blank or control character");
        }
    }
    return text;
}

}  // namespace

std::string PjlinkConfig::defaultConfigFile() {
    return InstallPrefix::path("/etc/qel-pjlink.cfg");
}

PjlinkConfig PjlinkConfig::load(const std::string& path, bool named) {
    if (named && !ConfigFile::exists(path)) {
        throw std::runtime_error("config file not found: " + path);
    }
    const PjlinkFile file(path);
    PjlinkConfig config;

    const std::string listen = file.getString("pjlink.listen");
    ConfigValue::endpoint(listen.empty() ? defaultListen : listen, "pjlink.listen",
                          config.listenAddress, config.listenPort);
    in_addr address{};
    if (::inet_pton(AF_INET, config.listenAddress.c_str(), &address) != 1) {
        throw std::runtime_error("pjlink.listen needs a numeric IPv4 address: " + listen);
    }
    if (!file.getString("pjlink.password").empty()) {
        throw std::runtime_error(
            "pjlink.password is not read: put the password into a file only root and "
            "qel-pjlink may read and name it in pjlink.passwordfile");
    }
    config.passwordFile = file.getString("pjlink.passwordfile");
    if (!config.passwordFile.empty()) {
        config.password = readPasswordFile(config.passwordFile);
    }
    config.allowNoPassword = flag(file, "pjlink.allownopassword");
    const bool loopback = (ntohl(address.s_addr) >> 24) == 127;
    if (!loopback && !config.passwordSet() && !config.allowNoPassword) {
        throw std::runtime_error("listening on " + config.listenAddress +
                                 " needs a password: set pjlink.passwordfile, or "
                                 "pjlink.allownopassword = 1 to open projector control to "
                                 "anyone who reaches that address");
    }
    config.name = reportedName(file, "pjlink.name", hostName(), 64);
    config.manufacturer = reportedName(file, "pjlink.manufacturer", "qel", 32);
    config.product = reportedName(file, "pjlink.product", "", 32);

    const std::string video = file.getString("pjlink.videomute");
    if (video == "picmute") {
        config.videoMute = VideoMute::PictureMute;
    } else if (video == "shutter") {
        config.videoMute = VideoMute::Shutter;
    } else if (!video.empty()) {
        throw std::runtime_error("pjlink.videomute must be picmute or shutter: " + video);
    }
    const std::string power = file.getString("pjlink.assumepower");
    if (power == "1" || power == "on") {
        config.assumePower = true;
    } else if (power == "0" || power == "off") {
        config.assumePower = false;
    } else if (!power.empty()) {
        throw std::runtime_error("pjlink.assumepower must be on, off, 1 or 0: " + power);
    }

    const std::string inputPrefix = "pjlink.input.";
    for (const auto& [key, value] : file.entries()) {
        if (key.compare(0, inputPrefix.size(), inputPrefix) != 0) {
            continue;
        }
        const std::string code = key.substr(inputPrefix.size());
        if (!isInputCode(code)) {
            throw std::runtime_error(key +
                                     ": no PJLink input (a type 1..6 and a number 1..9 or "
                                     "A..Z, such as pjlink.input.31)");
        }
        std::size_t used = 0;
        int number = -1;
        try {
            number = std::stoi(value, &used);
        } catch (const std::logic_error&) {
        }
        if (value.empty() || used != value.size() || number < 0) {
            throw std::runtime_error(key +
                                     " must be the model's input number (0 or more): " + value);
        }
        config.inputs[code] = number;
    }
    config.search = flag(file, "pjlink.search");
    config.idleTimeout =
        ConfigValue::boundedInt(file, "pjlink.idletimeout", defaultIdleTimeout, 1, 3600);

    config.qelConfig = file.getString("pjlink.qelconfig");
    if (config.qelConfig.empty()) {
        config.qelConfig = MainConfig::defaultConfigFile();
    }
    const auto daemon = DaemonSettings::read(config.qelConfig);
    config.controlHost = daemon.controlHost;
    config.controlPort = daemon.controlPort;
    config.definitionFile = daemon.file->definitionFile();
    config.projector = daemon.file->projector();
    config.commandOverrides = daemon.file->commands();
    return config;
}

}  // namespace qel
