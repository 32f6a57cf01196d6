// qel-mqtt: the qel daemon on an MQTT broker. Speaks to the daemon only
// through its UDP control channel.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "Bridge.h"
#include "MqttConfig.h"
#include "ServiceCommandLine.h"
#include "StopSignals.h"

namespace {

const char* const usage =
    "usage: qel-mqtt [-c FILE]     bridge the daemon to an MQTT broker\n"
    "       qel-mqtt --help | --version\n"
    "\n"
    "Publishes the qel daemon's state on <base>/state and its availability on\n"
    "<base>/availability, carries out the command lines published on\n"
    "<base>/command and <group>/command and publishes each outcome on\n"
    "<base>/result, and announces the projector to Home Assistant's MQTT\n"
    "discovery. It reads the daemon's configuration to find its control\n"
    "channel.\n"
    "\n"
    "  -c, --config FILE   qel-mqtt's configuration (default @CONFIG@)\n"
    "  -h, --help          show this text\n"
    "  -V, --version       show the version\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM; 1 on an error; 2 on a usage error.\n";

// One write a line, so that lines from the bridge's threads never mix.
void log(const std::string& text) {
    const std::string line = "qel-mqtt: " + text + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "qel";
    }
    return name;
}

int serve(const std::string& configPath, bool named) {
    const sigset_t stop = qel::StopSignals::block();

    const auto config = qel::MqttConfig::load(configPath, named, hostName());
    qel::Bridge bridge(config, log);
    log("base topic " + config.baseTopic + ", group topic " + config.groupTopic + ", daemon at " +
        config.controlHost + ":" + std::to_string(config.controlPort) + ", broker " +
        config.brokerHost + ":" + std::to_string(config.brokerPort));
    bridge.start();
    int signal = 0;
    do {
        sigwait(&stop, &signal);
    } while (signal == SIGHUP);
    bridge.stop();
    log("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return qel::ServiceCommandLine::run(argc, argv, "qel-mqtt", usage,
                                        qel::MqttConfig::defaultConfigFile(), serve);
}
