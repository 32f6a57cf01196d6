#include "PanelCatalogue.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Command.h"
#include "Projector.h"
#include "StatusReply.h"

namespace qel {

namespace {

struct Own {
    const char* name;
    int minArguments;
    int maxArguments;
};

// What the daemon carries out itself, and the arguments it reads.
const Own ownCommands[] = {
    {"RESTART", 0, 0},       {"CLEARFLAGS", 0, 0},    {"SETDELAY", 1, 1},
    {"MEMSAVE", 1, 1},       {"MEMLOAD", 1, 1},       {"MEMCLEAR", 0, 0},
    {"LENSRESET", 0, 0},     {"ZOOM", 1, 1},          {"FOCUS", 1, 1},
    {"ZOOMX", 1, 1},         {"FOCUSX", 1, 1},        {"AZ+", 0, 0},
    {"AZ-", 0, 0},           {"AF+", 0, 0},           {"AF-", 0, 0},
    {"ZOCALSTART", 0, 0},    {"ZOCALEND", 0, 1},      {"FOCALSTART", 0, 0},
    {"FOCALEND", 0, 1},      {"OVERRIDEZOPOS", 1, 1}, {"OVERRIDEFOPOS", 1, 1},
    {"SETZORSTSTEPS", 1, 1}, {"SETFORSTSTEPS", 1, 1}, {"ZOOMRESET", 0, 0},
    {"FOCUSRESET", 0, 0},
};

std::string typeOf(const std::string& name) {
    const auto it = Command::argumentTypes().find(name);
    return it == Command::argumentTypes().end() ? std::string() : it->second;
}

bool isWholeInteger(const std::string& word) {
    if (word.empty() || word.size() > 12) {
        return false;
    }
    std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
    if (i == word.size()) {
        return false;
    }
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') {
            return false;
        }
    }
    const long long value = std::strtoll(word.c_str(), nullptr, 10);
    return value >= INT_MIN && value <= INT_MAX;
}

bool isWholeDecimal(const std::string& word) {
    if (word.empty() || word.size() > 32) {
        return false;
    }
    // Digits, one point, a sign in front: no exponent, hex, "inf" or "nan".
    bool digit = false;
    bool point = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (!((c == '-' || c == '+') && i == 0)) {
            return false;
        }
    }
    if (!digit) {
        return false;
    }
    errno = 0;
    const double value = std::strtod(word.c_str(), nullptr);
    return errno != ERANGE && std::isfinite(value);
}

}  // namespace

PanelCatalogue::PanelCatalogue(const std::shared_ptr<const Projector>& model) {
    if (model) {
        for (const auto& [name, bytes] : model->commands()) {
            if (name == "QUIT" || name == "RAW" || name == "STATUS" || !Command(name).isValid()) {
                continue;
            }
            Entry entry;
            entry.type = typeOf(name);
            if (!entry.type.empty()) {
                const auto records = model->arguments().find(name);
                const int count = records == model->arguments().end()
                                      ? 0
                                      : static_cast<int>(records->second.size());
                entry.minArguments = entry.maxArguments = count;
            }
            entries_[name] = entry;
        }
    }
    // The daemon takes these itself, before the model sees them.
    for (const auto& own : ownCommands) {
        entries_[own.name] = Entry{typeOf(own.name), own.minArguments, own.maxArguments, true};
    }
}

std::string PanelCatalogue::line(const std::string& name,
                                 const std::vector<std::string>& arguments) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
        throw Rejected("not a command of this projector: " + name);
    }
    const Entry& entry = it->second;
    const int count = static_cast<int>(arguments.size());
    if (count < entry.minArguments || count > entry.maxArguments) {
        throw Rejected(name + " takes " +
                       (entry.minArguments == entry.maxArguments
                            ? std::to_string(entry.minArguments)
                            : std::to_string(entry.minArguments) + " to " +
                                  std::to_string(entry.maxArguments)) +
                       " argument" + (entry.maxArguments == 1 ? "" : "s"));
    }
    std::string text = name;
    for (const auto& word : arguments) {
        const bool fits = entry.type == "integer" ? isWholeInteger(word) : isWholeDecimal(word);
        if (!fits) {
            throw Rejected(name + ": " + (entry.type == "integer" ? "a whole number" : "a number") +
                           " is needed, not \"" + word + "\"");
        }
        text += " " + word;
    }
    // The daemon's own check must keep every word, or it would send less.
    if (Command(text).arguments().size() != arguments.size()) {
        throw Rejected(name + ": the daemon would not take these arguments");
    }
    return text;
}

std::string PanelCatalogue::toJson() const {
    std::string out = "[";
    bool first = true;
    for (const auto& [name, entry] : entries_) {
        out += first ? "" : ",";
        first = false;
        out += "{\"name\":" + StatusReply::jsonString(name) +
               ",\"type\":" + StatusReply::jsonString(entry.type) +
               ",\"min\":" + std::to_string(entry.minArguments) +
               ",\"max\":" + std::to_string(entry.maxArguments) +
               ",\"daemon\":" + (entry.daemon ? "true" : "false") + "}";
    }
    return out + "]";
}

}  // namespace qel
