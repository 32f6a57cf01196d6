#include "CommandLine.h"

#include <utility>

namespace qel {

CommandLine::CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

std::string CommandLine::nextOption() {
    option_.clear();
    attached_.clear();
    hasAttached_ = false;
    if (next_ >= arguments_.size()) {
        return {};
    }
    const std::string& word = arguments_[next_];
    if (word == "--") {
        ++next_;
        return {};
    }
    // A lone "-" is a word, as it is for most tools.
    if (word.size() < 2 || word[0] != '-') {
        return {};
    }
    ++next_;
    if (word[1] == '-') {
        const auto equals = word.find('=');
        option_ = word.substr(0, equals);
        if (equals != std::string::npos) {
            attached_ = word.substr(equals + 1);
            hasAttached_ = true;
        }
    } else {
        option_ = word.substr(0, 2);
        if (word.size() > 2) {
            attached_ = word.substr(2);
            hasAttached_ = true;
        }
    }
    return option_;
}

std::string CommandLine::value() {
    if (hasAttached_) {
        return attached_;
    }
    if (next_ >= arguments_.size()) {
        throw UsageError("option " + option_ + " needs a value");
    }
    return arguments_[next_++];
}

void CommandLine::noValue() const {
    if (hasAttached_) {
        throw UsageError("option " + option_ + " takes no value");
    }
}

int CommandLine::number(int min, int max) {
    const std::string text = value();
    const auto bad = [&] {
        return UsageError("option " + option_ + " needs a number from " + std::to_string(min) +
                          " to " + std::to_string(max) + ", not \"" + text + "\"");
    };
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw bad();
    }
    const long long number = std::stoll(text);
    if (number < min || number > max) {
        throw bad();
    }
    return static_cast<int>(number);
}

std::vector<std::string> CommandLine::rest() const {
    return std::vector<std::string>(arguments_.begin() + static_cast<std::ptrdiff_t>(next_),
                                    arguments_.end());
}

}  // namespace qel
