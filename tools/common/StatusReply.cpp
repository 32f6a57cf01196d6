#include "StatusReply.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qel {

namespace {

// A decimal int as the daemon prints it: an optional minus, then digits.
std::optional<int> parseInt(const std::string& text) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits ||
        text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<StatusReply::Axis> parseAxis(const std::string& name, const std::string& state) {
    using State = StatusReply::Axis::State;
    StatusReply::Axis axis;
    axis.name = name;
    const std::string resetting = "resetting>";
    if (state == "undefined") {
        axis.state = State::Undefined;
        return axis;
    }
    if (state.compare(0, resetting.size(), resetting) == 0) {
        axis.state = State::Resetting;
        axis.target = parseInt(state.substr(resetting.size()));
        return axis.target ? std::optional(axis) : std::nullopt;
    }
    const auto slash = state.find('/');
    if (slash == std::string::npos) {
        axis.state = State::Calibrating;
        axis.position = parseInt(state);
        return axis.position ? std::optional(axis) : std::nullopt;
    }
    axis.position = parseInt(state.substr(0, slash));
    const auto arrow = state.find('>', slash);
    axis.maximum = parseInt(state.substr(
        slash + 1, arrow == std::string::npos ? std::string::npos : arrow - slash - 1));
    axis.state = State::Ready;
    if (arrow != std::string::npos) {
        axis.state = State::Moving;
        axis.target = parseInt(state.substr(arrow + 1));
        if (!axis.target) {
            return std::nullopt;
        }
    }
    return axis.position && axis.maximum ? std::optional(axis) : std::nullopt;
}

bool isFlagWord(const std::string& word) {
    return !word.empty() &&
           word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

void appendJsonString(std::string& out, const std::string& text) {
    out += StatusReply::jsonString(text);
}

void appendJsonNumber(std::string& out, const std::optional<int>& value) {
    out += value ? std::to_string(*value) : "null";
}

}  // namespace

std::string StatusReply::jsonString(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<StatusReply> StatusReply::parse(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    StatusReply reply;
    if (text.compare(0, 5, "BUSY;") == 0) {
        reply.busy_ = true;
    } else if (text.compare(0, 5, "IDLE;") != 0) {
        return std::nullopt;
    }

    // Each axis is " " name ": " state; the axes end at the next ";".
    const auto axesEnd = text.find(';', 5);
    if (axesEnd == std::string::npos) {
        return std::nullopt;
    }
    std::size_t at = 5;
    while (at < axesEnd) {
        if (text[at] != ' ') {
            return std::nullopt;
        }
        const auto colon = text.find(": ", at + 1);
        if (colon == std::string::npos || colon >= axesEnd || colon == at + 1) {
            return std::nullopt;
        }
        const std::string name = text.substr(at + 1, colon - at - 1);
        if (name.find_first_of(" :") != std::string::npos) {
            return std::nullopt;
        }
        const std::size_t stateBegin = colon + 2;
        std::size_t stateEnd = text.find(' ', stateBegin);
        if (stateEnd == std::string::npos || stateEnd > axesEnd) {
            stateEnd = axesEnd;
        }
        auto axis = parseAxis(name, text.substr(stateBegin, stateEnd - stateBegin));
        if (!axis) {
            return std::nullopt;
        }
        reply.axes_.push_back(std::move(*axis));
        at = stateEnd;
    }

    // Flags end in one blank each, but for DEBUG, which has none: a flag
    // written after it follows it directly ("DEBUGOFFLINE ").
    const std::string debug = "DEBUG";
    std::size_t begin = axesEnd + 1;
    while (begin < text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string word = text.substr(begin, end - begin);
        if (!isFlagWord(word)) {
            return std::nullopt;
        }
        if (word.size() > debug.size() && word.compare(0, debug.size(), debug) == 0) {
            reply.flags_.push_back(debug);
            word.erase(0, debug.size());
        }
        reply.flags_.push_back(word);
        begin = end + 1;
    }
    return reply;
}

const char* StatusReply::stateName(Axis::State state) {
    switch (state) {
        case Axis::State::Ready:
            return "ready";
        case Axis::State::Moving:
            return "moving";
        case Axis::State::Resetting:
            return "resetting";
        case Axis::State::Calibrating:
            return "calibrating";
        case Axis::State::Undefined:
            break;
    }
    return "undefined";
}

std::string StatusReply::toJson() const {
    std::string out = busy_ ? "{\"busy\":true,\"axes\":[" : "{\"busy\":false,\"axes\":[";
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        const Axis& axis = axes_[i];
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        appendJsonString(out, axis.name);
        out += ",\"state\":\"";
        out += stateName(axis.state);
        out += "\",\"position\":";
        appendJsonNumber(out, axis.position);
        out += ",\"maximum\":";
        appendJsonNumber(out, axis.maximum);
        if (axis.target) {
            out += ",\"target\":";
            appendJsonNumber(out, axis.target);
        }
        out += '}';
    }
    out += "],\"flags\":[";
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendJsonString(out, flags_[i]);
    }
    out += "]}";
    return out;
}

}  // namespace qel
