#include "Command.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "StringUtil.h"

namespace qel {

namespace {

// A base-10 number at the start of the word that fits 32 bits; anything may
// follow it. strtoll rather than strtol: long has 32 bits on the target.
bool readsAsInteger(const std::string& word) {
    const char* start = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    return end != start && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
}

// A number the C library reads at the start of the word, without a range
// error. "nan" in any spelling is none: no projector value can be made of it.
bool readsAsDecimal(const std::string& word) {
    const char* start = word.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    return end != start && errno != ERANGE && !std::isnan(value);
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

bool passes(ArgumentType type, const std::string& word) {
    switch (type) {
        case ArgumentType::integer:
            return readsAsInteger(word);
        case ArgumentType::decimal:
            return readsAsDecimal(word);
        case ArgumentType::raw:
            return true;
        case ArgumentType::none:
            break;
    }
    return false;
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

    const ArgumentType type = info_ ? info_->argument : ArgumentType::none;
    for (auto word = nextWord(); type != ArgumentType::none && !word.empty(); word = nextWord()) {
        std::string text(word);
        if (passes(type, text)) {
            arguments_.push_back(std::move(text));
        }
    }

    if (type == ArgumentType::raw) {
        std::string joined;
        for (const auto& word : arguments_) {
            joined += word;
        }
        arguments_.clear();
        if (isHexPairs(joined)) {
            arguments_.push_back(joined);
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

Command::Command(CommandId id)
    : info_(&CommandCatalogue::info(id)), name_(info_->name), text_(name_) {}

}  // namespace qel
