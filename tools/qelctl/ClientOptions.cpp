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

void ClientOptions::readOptions(CommandLine& commandLine) {
    for (std::string option = commandLine.nextOption(); !option.empty();
         option = commandLine.nextOption()) {
        if (option == "-h" || option == "--help") {
            commandLine.noValue();
            help_ = true;
        } else if (option == "-V" || option == "--version") {
            commandLine.noValue();
            version_ = true;
        } else if (option == "-w" || option == "--wait-idle") {
            commandLine.noValue();
            waitIdle_ = true;
        } else if (option == "-j" || option == "--json") {
            commandLine.noValue();
            json_ = true;
        } else if (option == "-c" || option == "--connect") {
            parseEndpoint(commandLine.value(), host_, port_);
        } else if (option == "-t" || option == "--timeout") {
            timeoutMs_ = commandLine.number(1, 24 * 3600 * 1000);
        } else if (option == "-i" || option == "--interval") {
            interval_ = std::chrono::milliseconds(commandLine.number(10, 24 * 3600 * 1000));
            intervalGiven_ = true;
        } else {
            throw UsageError("unknown option " + option);
        }
    }
}

ClientOptions ClientOptions::parse(const std::vector<std::string>& arguments) {
    ClientOptions options;
    CommandLine commandLine(arguments);
    options.readOptions(commandLine);
    if (options.help_ || options.version_) {
        return options;
    }

    const std::vector<std::string> words = commandLine.rest();
    if (words.empty()) {
        if (!options.waitIdle_) {
            throw UsageError("no command");
        }
        return options.checked();
    }
    if (words[0] == "status" || words[0] == "watch") {
        CommandLine after(std::vector<std::string>(words.begin() + 1, words.end()));
        options.readOptions(after);
        if (options.help_ || options.version_) {
            return options;
        }
        if (!after.rest().empty()) {
            throw UsageError(words[0] + " takes no arguments");
        }
        options.watch_ = words[0] == "watch";
        options.line_ = "STATUS";
        return options.checked();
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
    return options.checked();
}

ClientOptions& ClientOptions::checked() {
    if (watch_ && waitIdle_) {
        throw UsageError("watch and --wait-idle do not go together");
    }
    if (intervalGiven_ && !watch_) {
        throw UsageError("-i goes with watch");
    }
    if (json_ && !waitIdle_ && !asksStatus()) {
        throw UsageError("--json goes with status, watch or --wait-idle");
    }
    return *this;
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
