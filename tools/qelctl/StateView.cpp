#include "StateView.h"

#include "JsonValue.h"

namespace qel {

namespace {

using Type = JsonValue::Type;

std::string inline_(const JsonValue& value) {
    switch (value.type()) {
        case Type::null:
            return "-";
        case Type::boolean:
            return value.boolean() ? "yes" : "no";
        case Type::number:
        case Type::string:
            return value.text();
        case Type::array: {
            if (value.items().empty()) {
                return "none";
            }
            std::string text;
            for (const auto& item : value.items()) {
                text += (text.empty() ? "" : " ") + inline_(item);
            }
            return text;
        }
        case Type::object: {
            if (value.members().empty()) {
                return "none";
            }
            // What was last sent: its value and when.
            const JsonValue* sent = value.member("value");
            const JsonValue* at = value.member("at");
            if (value.members().size() == 2 && sent && at && at->type() == Type::string) {
                return inline_(*sent) + " (sent " + at->text() + ")";
            }
            std::string text;
            for (const auto& [name, member] : value.members()) {
                text += (text.empty() ? "" : ", ") + name + " " + inline_(member);
            }
            return text;
        }
    }
    return "";
}

// An object whose members are objects or null, with perhaps a "note".
bool holdsObjects(const JsonValue& value) {
    if (value.type() != Type::object || value.members().empty()) {
        return false;
    }
    for (const auto& [name, member] : value.members()) {
        const bool note = name == "note" && member.type() == Type::string;
        if (!note && member.type() != Type::object && member.type() != Type::null) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> StateView::readable(const std::string& json) {
    const auto state = JsonValue::parse(json);
    if (!state || state->type() != Type::object) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [name, value] : state->members()) {
        if (!holdsObjects(value)) {
            text += name + ": " + inline_(value) + "\n";
            continue;
        }
        const JsonValue* note = value.member("note");
        text +=
            name + (note && note->type() == Type::string ? " (" + note->text() + ")" : "") + ":\n";
        for (const auto& [key, member] : value.members()) {
            if (&member != note) {
                text += "  " + key + ": " + inline_(member) + "\n";
            }
        }
    }
    return text;
}

}  // namespace qel
