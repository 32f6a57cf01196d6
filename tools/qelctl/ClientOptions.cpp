#include "ClientOptions.h"

#include <sstream>

#include "CommandCatalogue.h"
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

// Seconds with up to three decimals ("5", "0.25", "2s"), or milliseconds
// ("500ms"), from 1 ms to a day.
std::chrono::milliseconds parseTimeout(const std::string& option, const std::string& text) {
    const auto bad = [&] {
        return UsageError("option " + option +
                          " needs seconds from 0.001 to 86400 (or milliseconds, as 500ms), not \"" +
                          text + "\"");
    };
    std::string number = text;
    long long scale = 1000;  // milliseconds per unit
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 1;
    } else if (number.size() > 1 && number.back() == 's') {
        number.pop_back();
    }
    const auto point = number.find('.');
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
    if (whole.empty() || whole.size() > 8 ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        (point != std::string::npos &&
         (scale == 1 || fraction.empty() || fraction.size() > 3 ||
          fraction.find_first_not_of("0123456789") != std::string::npos))) {
        throw bad();
    }
    long long millis = std::stoll(whole) * scale;
    if (!fraction.empty()) {
        millis += std::stoll((fraction + "00").substr(0, 3));
    }
    if (millis < 1 || millis > 86400LL * 1000) {
        throw bad();
    }
    return std::chrono::milliseconds(millis);
}

std::string firstWord(const std::string& line) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    return first;
}

// The commands that answer at their end, when the lens has got there.
bool answersAtItsEnd(const std::string& name) {
    const CommandInfo* info = CommandCatalogue::find(name);
    if (info == nullptr) {
        return false;
    }
    switch (info->role) {
        case LensRole::absolute:
        case LensRole::absoluteSteps:
        case LensRole::calibrationStart:
        case LensRole::calibrationEnd:
        case LensRole::reset:
            return true;
        default:
            return info->id == CommandId::loadMemory || info->id == CommandId::lensReset;
    }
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
        } else if (option == "-n" || option == "--no-wait") {
            commandLine.noValue();
            noWait_ = true;
        } else if (option == "-j" || option == "--json") {
            commandLine.noValue();
            json_ = true;
        } else if (option == "-c" || option == "--connect") {
            parseEndpoint(commandLine.value(), host_, port_);
        } else if (option == "-t" || option == "--timeout") {
            timeout_ = parseTimeout(option, commandLine.value());
        } else if (option == "-i" || option == "--interval") {
            // Kept for the scripts of the polling watch; nothing polls now.
            commandLine.number(10, 24 * 3600 * 1000);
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
    struct Word {
        const char* word;
        Mode mode;
        const char* line;
    };
    static const Word ownWords[] = {
        {"status", Mode::status, "STATUS"},
        {"state", Mode::state, "STATE"},
        {"watch", Mode::watch, "WATCH"},
    };
    for (const Word& own : ownWords) {
        if (words[0] != own.word) {
            continue;
        }
        CommandLine after(std::vector<std::string>(words.begin() + 1, words.end()));
        options.readOptions(after);
        if (options.help_ || options.version_) {
            return options;
        }
        if (!after.rest().empty()) {
            throw UsageError(words[0] + " takes no arguments");
        }
        options.mode_ = own.mode;
        options.line_ = own.line;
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
    // Typed in capitals, the daemon's own names show their answers as well.
    const std::string first = firstWord(options.line_);
    if (first == "STATUS") {
        options.mode_ = Mode::status;
    }
    return options.checked();
}

ClientOptions& ClientOptions::checked() {
    if (mode_ == Mode::watch && waitIdle_) {
        throw UsageError("watch and --wait-idle do not go together");
    }
    if (intervalGiven_ && mode_ != Mode::watch) {
        throw UsageError("-i goes with watch");
    }
    if (json_ && !waitIdle_ && mode_ == Mode::command) {
        throw UsageError("--json goes with status, state, watch or --wait-idle");
    }
    if (noWait_ && (waitIdle_ || mode_ != Mode::command)) {
        throw UsageError("--no-wait goes with a command alone");
    }
    return *this;
}

std::chrono::milliseconds ClientOptions::timeout() const {
    if (timeout_.count() > 0) {
        return timeout_;
    }
    return waitIdle_ || answersAtItsEnd(firstWord(line_)) ? defaultLongTimeout : defaultTimeout;
}

std::string ClientOptions::timeoutText() const {
    const auto millis = timeout().count();
    std::string text = std::to_string(millis / 1000);
    if (millis % 1000 != 0) {
        std::string fraction = std::to_string(1000 + millis % 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace qel
