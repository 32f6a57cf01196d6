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

// Readable names for the model's own step commands ("Z---": "zoom − coarse").
std::string stepLabel(const std::string& name) {
    if (name.size() < 2 || (name[0] != 'Z' && name[0] != 'F')) {
        return {};
    }
    const char sign = name[1];
    if ((sign != '+' && sign != '-') || name.find_first_not_of(sign, 1) != std::string::npos ||
        name.size() > 4) {
        return {};
    }
    static const char* const sizes[] = {"", " medium", " coarse"};
    return std::string(name[0] == 'Z' ? "zoom " : "focus ") + (sign == '+' ? "+" : "\u2212") +
           sizes[name.size() - 2];
}

std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

}  // namespace

PanelCatalogue::PanelCatalogue(const std::shared_ptr<const Projector>& model) {
    for (const CommandInfo& row : CommandCatalogue()) {
        // No "QUIT" (the page could not start the daemon again), no "RAW"
        // (bytes past the model's command set); "STATUS" has a request of
        // its own; nor the channel's other queries, which qel-web asks
        // itself.
        if (row.id == CommandId::quit || row.id == CommandId::raw || row.id == CommandId::status ||
            row.id == CommandId::state || row.id == CommandId::watch ||
            row.id == CommandId::unwatch) {
            continue;
        }
        Entry entry;
        entry.type = CommandCatalogue::typeName(row.argument);
        entry.label = row.label != nullptr && row.label[0] != 0 ? row.label : stepLabel(row.name);
        if (row.performer != Performer::projector) {
            // The daemon takes these itself, before the model sees them.
            entry.minArguments = row.minArguments;
            entry.maxArguments = row.maxArguments;
            entry.daemon = true;
            if (row.highest != INT_MAX || row.lowest != INT_MIN) {
                entry.ranges.assign(
                    static_cast<std::size_t>(row.maxArguments),
                    Range{static_cast<double>(row.lowest), static_cast<double>(row.highest)});
            }
        } else if (!model || !model->hasCommand(row.name)) {
            continue;
        } else if (!entry.type.empty()) {
            const auto records = model->arguments().find(row.name);
            const int count =
                records == model->arguments().end() ? 0 : static_cast<int>(records->second.size());
            entry.minArguments = entry.maxArguments = count;
            for (int n = 1; n <= count; ++n) {
                const auto found = records->second.find(n);
                if (found == records->second.end()) {
                    entry.ranges.clear();
                    break;
                }
                const Projector::Argument& argument = found->second;
                // A "D" field keeps its range in units of its last digit.
                const double unit =
                    argument.type == 'D' ? std::pow(10.0, (argument.len >> 4) & 15) : 1.0;
                entry.ranges.push_back({argument.min / unit, argument.max / unit});
            }
        }
        entries_[row.name] = entry;
    }

    const std::pair<Axis, const char*> axes[] = {{Axis::zoom, "zoom"}, {Axis::focus, "focus"}};
    const std::pair<LensRole, const char*> roles[] = {
        {LensRole::absolute, "abs"},       {LensRole::stepPlus, "plus"},
        {LensRole::stepMinus, "minus"},    {LensRole::calibrationStart, "start"},
        {LensRole::calibrationEnd, "end"}, {LensRole::calibrationCancel, "cancel"},
    };
    const auto defines = [&model](CommandId id) { return model && model->defines(id); };
    axes_ = "{";
    for (const auto& [axis, name] : axes) {
        const CommandId plus = CommandCatalogue::of(axis, LensRole::stepPlus);
        const CommandId minus = CommandCatalogue::of(axis, LensRole::stepMinus);
        if (!defines(plus) || !defines(minus)) {
            continue;
        }
        // The reset: the model's own, or its coarsest minus step repeated.
        bool reset = defines(CommandCatalogue::of(axis, LensRole::reset));
        const CommandId zoomSteps[] = {CommandId::zoomMinus3, CommandId::zoomMinus2,
                                       CommandId::zoomMinus};
        const CommandId focusSteps[] = {CommandId::focusMinus3, CommandId::focusMinus2,
                                        CommandId::focusMinus};
        for (const CommandId step : axis == Axis::zoom ? zoomSteps : focusSteps) {
            reset = reset || defines(step);
        }
        axes_ += std::string(axes_.size() > 1 ? "," : "") + "\"" + name + "\":{";
        for (const auto& [role, key] : roles) {
            const CommandInfo& row = CommandCatalogue::info(CommandCatalogue::of(axis, role));
            axes_ += "\"" + std::string(key) + "\":" + StatusReply::jsonString(row.name) + ",";
        }
        axes_ += std::string("\"calibrate\":") + (reset ? "true" : "false") + "}";
    }
    axes_ += "}";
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
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool fits = entry.type == "integer" ? isWholeInteger(word) : isWholeDecimal(word);
        if (!fits) {
            throw Rejected(name + ": " + (entry.type == "integer" ? "a whole number" : "a number") +
                           " is needed, not \"" + word + "\"");
        }
        if (i < entry.ranges.size()) {
            const Range& range = entry.ranges[i];
            const double value = std::strtod(word.c_str(), nullptr);
            if (value < range.lowest || value > range.highest) {
                throw Rejected(name + ": " + word + " is outside " + number(range.lowest) + " to " +
                               number(range.highest));
            }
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
        std::string ranges = "[";
        for (const Range& range : entry.ranges) {
            ranges += std::string(ranges.size() > 1 ? "," : "") + "[" + number(range.lowest) + "," +
                      number(range.highest) + "]";
        }
        out += "{\"name\":" + StatusReply::jsonString(name) +
               ",\"label\":" + StatusReply::jsonString(entry.label) +
               ",\"type\":" + StatusReply::jsonString(entry.type) +
               ",\"min\":" + std::to_string(entry.minArguments) +
               ",\"max\":" + std::to_string(entry.maxArguments) +
               ",\"daemon\":" + (entry.daemon ? "true" : "false") + ",\"ranges\":" + ranges + "]}";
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

std::string PanelCatalogue::axesJson() const {
    return axes_;
}

}  // namespace qel
