#include "ClientOptions.h"

#include <sstream>

#include "CommandLine.h"

namespace qel {

namespace {

using UsageError = CommandLine::UsageError;

// "host:port", split at the last colon.
void parseEndpoint(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError("-c needs HOST:PORT, not \"" + text + "\"");
    }
    const std::string portText = text.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) < 1 ||
        std::stoi(portText) > 65535) {
        throw UsageError("-c needs a port from 1 to 65535, not \"" + portText + "\"");
    }
    host = text.substr(0, colon);
    port = std::stoi(portText);
}

}  // namespace

ClientOptions ClientOptions::parse(const std::vector<std::string>& arguments) {
    ClientOptions options;
    CommandLine commandLine(arguments);
    for (std::string option = commandLine.nextOption(); !option.empty();
         option = commandLine.nextOption()) {
        if (option == "-h" || option == "--help") {
            commandLine.noValue();
            options.help_ = true;
        } else if (option == "-w" || option == "--wait-idle") {
            commandLine.noValue();
            options.waitIdle_ = true;
        } else if (option == "-c" || option == "--connect") {
            parseEndpoint(commandLine.value(), options.host_, options.port_);
        } else if (option == "-t" || option == "--timeout") {
            options.timeoutMs_ = commandLine.number(1, 24 * 3600 * 1000);
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    if (options.help_) {
        return options;
    }

    const std::vector<std::string> words = commandLine.rest();
    if (words.empty()) {
        if (!options.waitIdle_) {
            throw UsageError("no command");
        }
        return options;
    }
    if (words[0] == "status") {
        if (words.size() > 1) {
            throw UsageError("status takes no arguments");
        }
        options.line_ = "STATUS";
        return options;
    }
    for (const auto& word : words) {
        options.line_ += (options.line_.empty() ? "" : " ") + word;
    }
    if (options.line_.find_first_not_of(" \t\v\f\r") == std::string::npos) {
        throw UsageError("empty command");
    }
    if (options.line_.find('\n') != std::string::npos) {
        throw UsageError("a command is one line; it holds a line feed");
    }
    if (options.line_.size() > maxLine) {
        throw UsageError("the command is longer than the " + std::to_string(maxLine) +
                         " bytes the daemon reads");
    }
    return options;
}

std::chrono::milliseconds ClientOptions::timeout() const {
    if (timeoutMs_ > 0) {
        return std::chrono::milliseconds(timeoutMs_);
    }
    return waitIdle_ ? defaultIdleTimeout : defaultReplyTimeout;
}

bool ClientOptions::asksStatus() const {
    // The daemon answers any line whose first word is STATUS, whatever follows.
    std::istringstream in(line_);
    std::string first;
    in >> first;
    return first == "STATUS";
}

}  // namespace qel
