// qel-pjlink: the projector behind qel answers as a PJLink projector. Speaks
// to the qel daemon only through its UDP control channel.

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "Console.h"
#include "DaemonClient.h"
#include "PjlinkCommands.h"
#include "PjlinkConfig.h"
#include "PjlinkServer.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "ServiceCommandLine.h"
#include "StopSignals.h"
#include "UniqueFd.h"

namespace {

const char* const usage =
    "usage: qel-pjlink [-c FILE]\n"
    "       qel-pjlink --help | --version\n"
    "\n"
    "Answers PJLink (class 1, and class 2's search when pjlink.search = 1) on\n"
    "TCP, by default on 127.0.0.1:4352, and carries each command out through\n"
    "the qel daemon's control channel. It reads the daemon's configuration to\n"
    "find that channel, its definition file and model, and offers only what\n"
    "the model defines.\n"
    "\n"
    "  -c, --config FILE   qel-pjlink's configuration (default @CONFIG@)\n"
    "  -h, --help          show this text\n"
    "  -V, --version       show the version\n"
    "\n"
    "Any listening address but loopback needs a password (pjlink.passwordfile).\n"
    "Exit status: 0 after SIGINT or SIGTERM; 1 on an error; 2 on a usage error.\n";

int serve(const std::string& configPath, bool named) {
    const sigset_t stop = qel::StopSignals::block();
    const qel::UniqueFd signals(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals.isValid()) {
        throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    }

    const auto config = qel::PjlinkConfig::load(configPath, named);
    std::set<std::string> commands;
    std::string modelName;
    try {
        qel::ProjectorDefinitionFile file(config.definitionFile);
        const auto model = file.getProjector(config.projector);
        if (model) {
            qel::Projector withOverrides = *model;
            withOverrides.applyOverrides(config.commandOverrides);
            for (const auto& entry : withOverrides.commands()) {
                commands.insert(entry.first);
            }
            modelName = model->name();
        } else {
            qel::Console::line("qel-pjlink: no model \"" + config.projector + "\" in " +
                               config.definitionFile +
                               ": the daemon runs in dumb mode, no command is offered");
        }
    } catch (const std::exception& failure) {
        qel::Console::line(std::string("qel-pjlink: ") + failure.what() +
                           ": no command is offered");
    }
    qel::DaemonClient daemon(config.controlHost, config.controlPort);
    qel::PjlinkCommands table(config, commands, modelName);
    qel::PjlinkServer server(config, table, daemon);
    for (const auto& row : table.table()) {
        qel::Console::line(std::string("qel-pjlink: %") + row.cls + row.body + " " + row.parameter +
                           " -> " + row.command);
    }
    qel::Console::line("qel-pjlink: listening on " + config.listenAddress + ":" +
                       std::to_string(server.port()) +
                       (config.passwordSet() ? " with a password" : " without a password") +
                       (config.search ? ", class 2 with the search" : ", class 1"));
    server.run(signals.get());
    daemon.stop();
    qel::Console::line("qel-pjlink: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return qel::ServiceCommandLine::run(argc, argv, "qel-pjlink", usage,
                                        qel::PjlinkConfig::defaultConfigFile(), serve);
}
