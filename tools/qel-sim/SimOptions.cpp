#include "SimOptions.h"

#include <stdexcept>

#include "CommandLine.h"
#include "StringUtil.h"

namespace qel {

namespace {

using UsageError = CommandLine::UsageError;

// \xhh escapes as the daemon reads them in its configuration.
std::string unescaped(const std::string& option, const std::string& text) {
    try {
        return StringUtil::unescape(text);
    } catch (const std::invalid_argument&) {
        throw UsageError(option + ": bad \\x escape in \"" + text + "\"");
    }
}

}  // namespace

SimOptions SimOptions::parse(const std::vector<std::string>& arguments) {
    SimOptions options;
    CommandLine commandLine(arguments);
    const int maxMs = 3600 * 1000;
    for (std::string option = commandLine.nextOption(); !option.empty();
         option = commandLine.nextOption()) {
        if (option == "-h" || option == "--help") {
            commandLine.noValue();
            options.help_ = true;
        } else if (option == "-V" || option == "--version") {
            commandLine.noValue();
            options.version_ = true;
        } else if (option == "-l" || option == "--link") {
            options.link_ = commandLine.value();
            if (options.link_.empty()) {
                throw UsageError("option " + option + " needs a path");
            }
        } else if (option == "-r" || option == "--reply") {
            options.reply_ = unescaped(option, commandLine.value());
        } else if (option == "-d" || option == "--delay") {
            options.delay_ = std::chrono::milliseconds(commandLine.number(0, maxMs));
        } else if (option == "-g" || option == "--gap") {
            options.gap_ = std::chrono::milliseconds(commandLine.number(1, maxMs));
        } else if (option == "-t" || option == "--terminator") {
            const std::string text = commandLine.value();
            if (text == "none") {
                options.terminator_.reset();
            } else {
                const std::string byte = unescaped(option, text);
                if (byte.size() != 1) {
                    throw UsageError("option " + option +
                                     " needs one byte (a character or \\xhh) or none, not \"" +
                                     text + "\"");
                }
                options.terminator_ = byte[0];
            }
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    const auto rest = commandLine.rest();
    if (!options.help_ && !options.version_ && !rest.empty()) {
        throw UsageError("unexpected argument " + rest.front());
    }
    return options;
}

}  // namespace qel
