#include "CommandCatalogue.h"

#include <algorithm>

namespace qel {

const CommandInfo* CommandCatalogue::find(std::string_view name) {
    const CommandInfo* row = std::lower_bound(
        begin(), end(), name,
        [](const CommandInfo& info, std::string_view key) { return info.name < key; });
    return row != end() && row->name == name ? row : nullptr;
}

const CommandInfo* CommandCatalogue::findIdentifier(std::string_view identifier) {
    const CommandInfo* row = std::find_if(
        begin(), end(), [&](const CommandInfo& info) { return info.identifier == identifier; });
    return row != end() ? row : nullptr;
}

const char* CommandCatalogue::typeName(ArgumentType type) {
    switch (type) {
        case ArgumentType::integer:
            return "integer";
        case ArgumentType::decimal:
            return "decimal";
        case ArgumentType::raw:
            return "raw";
        case ArgumentType::none:
            break;
    }
    return "";
}

}  // namespace qel
