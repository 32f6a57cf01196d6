#include "PanelCatalogue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Command.h"
#include "CommandCatalogue.h"
#include "Projector.h"
#include "StatusReply.h"

namespace qel {

namespace {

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
    for (const CommandInfo& row : CommandCatalogue()) {
        // No "QUIT" (the page could not start the daemon again), no "RAW"
        // (bytes past the model's command set); "STATUS" has a request of
        // its own.
        if (row.id == CommandId::quit || row.id == CommandId::raw || row.id == CommandId::status) {
            continue;
        }
        Entry entry;
        entry.type = CommandCatalogue::typeName(row.argument);
        if (row.performer != Performer::projector) {
            // The daemon takes these itself, before the model sees them.
            entry.minArguments = row.minArguments;
            entry.maxArguments = row.maxArguments;
            entry.daemon = true;
        } else if (!model || !model->hasCommand(row.name)) {
            continue;
        } else if (!entry.type.empty()) {
            const auto records = model->arguments().find(row.name);
            const int count =
                records == model->arguments().end() ? 0 : static_cast<int>(records->second.size());
            entry.minArguments = entry.maxArguments = count;
        }
        entries_[row.name] = entry;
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

std::string PanelCatalogue::buttonsJson() const {
    std::vector<const CommandInfo*> buttons;
    for (const CommandInfo& row : CommandCatalogue()) {
        if (row.buttonPlace > 0 && entries_.count(row.name) > 0) {
            buttons.push_back(&row);
        }
    }
    std::sort(buttons.begin(), buttons.end(), [](const CommandInfo* a, const CommandInfo* b) {
        return a->buttonPlace < b->buttonPlace;
    });
    std::string out = "[";
    for (const CommandInfo* row : buttons) {
        out += out.size() > 1 ? "," : "";
        out += "{\"name\":" + StatusReply::jsonString(row->name) +
               ",\"label\":" + StatusReply::jsonString(row->label) + "}";
    }
    return out + "]";
}

std::string PanelCatalogue::axesJson() {
    const std::pair<LensRole, const char*> roles[] = {
        {LensRole::absolute, "abs"},       {LensRole::stepPlus, "plus"},
        {LensRole::stepMinus, "minus"},    {LensRole::calibrationStart, "start"},
        {LensRole::calibrationEnd, "end"},
    };
    const std::pair<Axis, const char*> axes[] = {{Axis::zoom, "zoom"}, {Axis::focus, "focus"}};
    std::string out = "{";
    for (const auto& [axis, name] : axes) {
        out += std::string(out.size() > 1 ? "," : "") + "\"" + name + "\":{";
        for (const auto& [role, key] : roles) {
            const CommandInfo& row = CommandCatalogue::info(CommandCatalogue::of(axis, role));
            out += std::string(out.back() == '{' ? "" : ",") + "\"" + key +
                   "\":" + StatusReply::jsonString(row.name);
        }
        out += "}";
    }
    return out + "}";
}

}  // namespace qel
