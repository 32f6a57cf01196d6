// The process entry: the command line, the banner, the main configuration,
// the daemon's run under the signal watcher, start errors.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "ConfigCheck.h"
#include "Console.h"
#include "MainConfig.h"
#include "Qel.h"
#include "SignalWatcher.h"
#include "Version.h"

using qel::ConfigCheck;
using qel::Console;
using qel::MainConfig;
using qel::Qel;
using qel::SignalWatcher;
using qel::Version;

namespace {

std::string usage() {
    return "Usage: qel [CONFIG-FILE]\n"
           "       qel -- CONFIG-FILE          (a file whose name begins with \"-\")\n"
           "       qel --check-config [CONFIG-FILE]\n"
           "       qel --help | --version | --internalversion\n"
           "\n"
           "Runs the projector control daemon on the configuration (default " +
           MainConfig::defaultConfigFile() +
           ")\n"
           "until \"QUIT\", SIGTERM or SIGINT; SIGHUP or \"RESTART\" re-reads it.\n"
           "\n"
           "  --check-config  read the configuration and everything it names, as a start\n"
           "                  would, without opening the port, binding a socket or writing\n"
           "                  a file; exit status 0 when it would start, 1 otherwise\n"
           "  --help          this text\n"
           "  --version       the version\n";
}

// The file named after "--", or the one argument; empty for the default.
std::optional<std::string> pathArgument(int argc, char* argv[], int at) {
    if (argc <= at) {
        return std::string();
    }
    const std::string argument = argv[at];
    if (argument == "--") {
        return argc > at + 1 ? std::string(argv[at + 1]) : std::string();
    }
    if (argument.size() > 1 && argument[0] == '-') {
        return std::nullopt;
    }
    return argument;
}

int unknownOption(const std::string& option) {
    Console::line("ERROR: unknown option: " + option + " (see qel --help)");
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    SignalWatcher::ignoreBrokenPipes();
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--internalversion") {
        Console::line(Version::internalVersion());
        return 0;
    }
    if (first == "--help" || first == "-h") {
        Console::write(usage());
        return 0;
    }
    if (first == "--version") {
        Console::line(Version::shortVersion());
        return 0;
    }
    if (first == "--check-config") {
        const auto path = pathArgument(argc, argv, 2);
        return path ? ConfigCheck::run(*path) : unknownOption(argv[2]);
    }
    // Further arguments are ignored.
    const auto path = pathArgument(argc, argv, 1);
    if (!path) {
        return unknownOption(first);
    }
    try {
        // First of all: a stop signal is taken from the very start, also
        // while a file is opened or read.
        SignalWatcher signals;
        Console::line(Version::banner());
        std::unique_ptr<MainConfig> mainConfig;
        {
            const SignalWatcher::Starting starting;
            mainConfig =
                path->empty() ? MainConfig::createDefault() : MainConfig::createFromFile(*path);
        }
        Qel qel(*mainConfig, signals);
        qel.run();
        qel.shutdown();
    } catch (const std::exception& error) {
        Console::line(std::string("ERROR: ") + error.what());
        return 1;
    }
    return 0;
}
