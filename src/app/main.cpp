// The process entry: banner, main configuration, the daemon's run, start errors.

#include <exception>
#include <string>

#include "Console.h"
#include "MainConfig.h"
#include "Qel.h"
#include "Version.h"

using qel::Console;
using qel::MainConfig;
using qel::Qel;
using qel::Version;

int main(int argc, char* argv[]) {
    // Only the first argument counts; the rest are ignored.
    const std::string argument = argc > 1 ? argv[1] : "";
    if (argument == "--internalversion") {
        Console::line(Version::internalVersion());
        return 0;
    }
    Console::line(Version::banner());
    try {
        const auto mainConfig =
            argument.empty() ? MainConfig::createDefault() : MainConfig::createFromFile(argument);
        Qel qel(mainConfig);
        qel.run();
        qel.shutdown();
    } catch (const std::exception& error) {
        Console::line(std::string("ERROR: ") + error.what());
        return 1;
    }
    return 0;
}
