#include "Command.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "StringUtil.h"

namespace qel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits from at on; how many.
std::size_t digitsAt(std::string_view word, std::size_t at) {
    std::size_t count = 0;
    while (at + count < word.size() && isDigit(word[at + count])) {
        ++count;
    }
    return count;
}

// Why the word is no integer of 32 bits, written wholly as an optional sign
// and digits; empty when it is one.
std::string integerFault(std::string_view word) {
    const std::size_t sign = word[0] == '+' || word[0] == '-' ? 1 : 0;
    if (sign == word.size() || digitsAt(word, sign) != word.size() - sign) {
        return "is not an integer";
    }
    long long value = 0;
    for (std::size_t i = sign; i < word.size(); ++i) {
        value = value * 10 + (word[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            break;  // beyond any 32-bit value: no need to read on
        }
    }
    if (value > (word[0] == '-' ? static_cast<long long>(INT_MAX) + 1 : INT_MAX)) {
        return "is beyond the 32-bit range";
    }
    return {};
}

// Why the word is no finite decimal number: an optional sign, digits with a
// point or a comma among or before them, an optional exponent, nothing else
// (no "inf", "nan" or hexadecimal form). Empty when it is one; a value too
// small to be told from 0 is 0.
std::string decimalFault(std::string_view word) {
    std::size_t at = word[0] == '+' || word[0] == '-' ? 1 : 0;
    std::size_t digits = digitsAt(word, at);
    at += digits;
    if (at < word.size() && (word[at] == '.' || word[at] == ',')) {
        const std::size_t fraction = digitsAt(word, at + 1);
        at += 1 + fraction;
        digits += fraction;
    }
    if (digits > 0 && at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        if (at < word.size() && (word[at] == '+' || word[at] == '-')) {
            ++at;
        }
        const std::size_t exponent = digitsAt(word, at);
        at += exponent;
        digits = exponent > 0 ? digits : 0;
    }
    if (digits == 0 || at != word.size()) {
        return "is not a decimal number";
    }
    if (!std::isfinite(Command::decimalValue(std::string(word)))) {
        return "is too large";
    }
    return {};
}

// Blank space as the C locale has it: space, \t, \n, \v, \f, \r.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isHexPairs(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Why the word does not pass the type's check; empty when it does.
std::string fault(ArgumentType type, std::string_view word) {
    switch (type) {
        case ArgumentType::integer:
            return integerFault(word);
        case ArgumentType::decimal:
            return decimalFault(word);
        case ArgumentType::raw:
        case ArgumentType::none:
            break;
    }
    return {};
}

// "argument 2 \"x\" is not an integer", the word as the log may show it.
std::string argumentFault(std::size_t number, const std::string& word, const std::string& why) {
    return "argument " + std::to_string(number) + " \"" + StringUtil::escape(word) + "\" " + why;
}

}  // namespace

Command::Command(const std::string& line) {
    // Words split by hand: a string stream costs more than the rest of a
    // command's way to the port.
    std::size_t at = 0;
    const auto nextWord = [&]() -> std::string_view {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        const std::size_t from = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        return std::string_view(line).substr(from, at - from);
    };
    const std::string_view name = nextWord();
    name_ = name;
    info_ = CommandCatalogue::find(name);

    // The arguments are those before the first word that fails its check:
    // a word after it would take the place of another.
    const ArgumentType type = info_ ? info_->argument : ArgumentType::none;
    for (auto word = nextWord(); type != ArgumentType::none && !word.empty(); word = nextWord()) {
        if (const std::string why = fault(type, word); !why.empty()) {
            fault_ = argumentFault(arguments_.size() + 1, std::string(word), why);
            break;
        }
        arguments_.emplace_back(word);
    }

    if (type == ArgumentType::raw) {
        std::string joined;
        for (const auto& word : arguments_) {
            joined += word;
        }
        arguments_.clear();
        if (isHexPairs(joined)) {
            arguments_.push_back(joined);
        } else if (!joined.empty()) {
            fault_ = argumentFault(1, joined, "is not pairs of hex digits");
        }
    }

    text_ = name_;
    if (!arguments_.empty()) {
        text_ += " (";
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            text_ += (i > 0 ? "," : "") + arguments_[i];
        }
        text_ += ")";
    }
    // Received bytes reach the console and the log through this text: no raw
    // control bytes, which could drive an operator's terminal.
    text_ = StringUtil::escape(text_);
}

std::string Command::rangeFault(int value) const {
    if (value >= info_->lowest && value <= info_->highest) {
        return {};
    }
    return "- " + name_ + ": value " + std::to_string(value) + " out of range " +
           std::to_string(info_->lowest) + ".." + std::to_string(info_->highest);
}

std::string Command::malformedArgument(int count) const {
    return static_cast<int>(arguments_.size()) < count ? fault_ : std::string();
}

std::string Command::missingArgument(int count) const {
    if (static_cast<int>(arguments_.size()) >= count) {
        return {};
    }
    if (!fault_.empty()) {
        return fault_;
    }
    return "argument " + std::to_string(arguments_.size() + 1) + " is missing";
}

double Command::decimalValue(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return std::strtod(text.c_str(), nullptr);
}

Command::Command(CommandId id)
    : info_(&CommandCatalogue::info(id)), name_(info_->name), text_(name_) {}

}  // namespace qel
