#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

// What a command's argument words must read as.
enum class ArgumentType : std::uint8_t { none, integer, decimal, raw };

// Who carries a command out.
enum class Performer : std::uint8_t {
    channel,    // the control channel, at once (the status, the flags)
    daemon,     // the command executor itself
    lens,       // a lens axis
    projector,  // the model's bytes
};

enum class Axis : std::uint8_t { none, zoom, focus };

// What a lens command does to its axis.
enum class LensRole : std::uint8_t {
    none,
    absolute,           // to a fraction of the usable travel, in 65536ths
    absoluteSteps,      // to a step count
    stepPlus,           // one counted step up
    stepMinus,          // one counted step down
    calibrationStart,   // to the end stop, counting from 0
    calibrationEnd,     // the count (or the argument) becomes the travel
    calibrationCancel,  // back to the travel before the start
    overridePosition,   // declares where the lens is
    setResetSteps,      // the coarse steps of a reset
    reset,              // to the end stop
};

// Everything of a row but its names.
struct CommandRule {
    Performer performer = Performer::projector;
    ArgumentType argument = ArgumentType::none;
    // The arguments the daemon reads; a projector command's are those the
    // model has argument records for.
    int minArguments = 0;
    int maxArguments = 0;
    // The range a daemon or lens command checks its argument against.
    int lowest = INT_MIN;
    int highest = INT_MAX;
    bool sendsBytes = true;  // for a projector command, when the model defines it
    Axis axis = Axis::none;
    LensRole role = LensRole::none;
    bool endsReceiving = false;
    // A button of its own on the control panel: its place (0: none) and label.
    int buttonPlace = 0;
    const char* label = nullptr;

    constexpr CommandRule takes(ArgumentType type, int min = 1, int max = 1) const {
        CommandRule rule = *this;
        rule.argument = type;
        rule.minArguments = min;
        rule.maxArguments = max;
        return rule;
    }
    constexpr CommandRule within(int low, int high) const {
        CommandRule rule = *this;
        rule.lowest = low;
        rule.highest = high;
        return rule;
    }
    constexpr CommandRule quiet() const {
        CommandRule rule = *this;
        rule.sendsBytes = false;
        return rule;
    }
    constexpr CommandRule endingReceiving() const {
        CommandRule rule = *this;
        rule.endsReceiving = true;
        return rule;
    }
    constexpr CommandRule button(int place, const char* text) const {
        CommandRule rule = *this;
        rule.buttonPlace = place;
        rule.label = text;
        return rule;
    }
};

// Short names for the rows of CommandCatalogue.def.
namespace commandRules {

inline constexpr ArgumentType integer = ArgumentType::integer;
inline constexpr ArgumentType decimal = ArgumentType::decimal;
inline constexpr ArgumentType raw = ArgumentType::raw;
inline constexpr Axis zoom = Axis::zoom;
inline constexpr Axis focus = Axis::focus;
inline constexpr LensRole absolute = LensRole::absolute;
inline constexpr LensRole absoluteSteps = LensRole::absoluteSteps;
inline constexpr LensRole stepPlus = LensRole::stepPlus;
inline constexpr LensRole stepMinus = LensRole::stepMinus;
inline constexpr LensRole calibrationStart = LensRole::calibrationStart;
inline constexpr LensRole calibrationEnd = LensRole::calibrationEnd;
inline constexpr LensRole calibrationCancel = LensRole::calibrationCancel;
inline constexpr LensRole overridePosition = LensRole::overridePosition;
inline constexpr LensRole setResetSteps = LensRole::setResetSteps;
inline constexpr LensRole reset = LensRole::reset;

constexpr CommandRule channel() {
    CommandRule rule;
    rule.performer = Performer::channel;
    rule.sendsBytes = false;
    return rule;
}
constexpr CommandRule daemon() {
    CommandRule rule;
    rule.performer = Performer::daemon;
    return rule;
}
constexpr CommandRule lens(Axis axis, LensRole role) {
    CommandRule rule;
    rule.performer = Performer::lens;
    rule.axis = axis;
    rule.role = role;
    return rule;
}
constexpr CommandRule projector(ArgumentType type = ArgumentType::none) {
    CommandRule rule;
    rule.argument = type;
    return rule;
}

}  // namespace commandRules

enum class CommandId : std::uint8_t {
#define QEL_COMMAND(id, identifier, name, rule) id,
#include "CommandCatalogue.def"
#undef QEL_COMMAND
};

// One row of the catalogue.
struct CommandInfo : CommandRule {
    CommandId id;
    const char* identifier;  // "CMD_ZOOM_ABS", for the command overrides
    const char* name;        // "ZOOM", as clients send it

    constexpr CommandInfo(CommandId commandId, const char* commandIdentifier,
                          const char* commandName, const CommandRule& rule)
        : CommandRule(rule), id(commandId), identifier(commandIdentifier), name(commandName) {}
};

namespace commandRules {

// The rows, in the order of CommandId; CommandCatalogue reads them.
inline constexpr CommandInfo commandRows[] = {
#define QEL_COMMAND(id, identifier, name, rule) CommandInfo(CommandId::id, identifier, name, rule),
#include "CommandCatalogue.def"
#undef QEL_COMMAND
};

}  // namespace commandRules

using commandRules::commandRows;

// The fixed vocabulary of the daemon: every command's identifier, name,
// argument type and range, who carries it out, whether it sends bytes and
// for which axis, and what the control channel does with it. Everything
// that needs to know a command reads it here.
class CommandCatalogue {
public:
    static constexpr std::size_t size() { return sizeof commandRows / sizeof commandRows[0]; }

    // The rows, in the order of CommandId (the byte order of the names).
    static constexpr const CommandInfo* begin() { return commandRows; }
    static constexpr const CommandInfo* end() { return commandRows + size(); }

    static constexpr const CommandInfo& info(CommandId id) {
        return commandRows[static_cast<std::size_t>(id)];
    }

    // The row of a name (case matters), or null.
    static const CommandInfo* find(std::string_view name);

    // The row of an identifier ("CMD_ZOOM_ABS"), or null.
    static const CommandInfo* findIdentifier(std::string_view identifier);

    // The command of an axis for a role.
    static constexpr CommandId of(Axis axis, LensRole role) {
        for (const CommandInfo& row : commandRows) {
            if (row.axis == axis && row.role == role) {
                return row.id;
            }
        }
        throw "no lens command of that role";  // at compile time: does not compile
    }

    // "integer", "decimal", "raw"; empty for none.
    static const char* typeName(ArgumentType type);

    // Whether every row sits at its id and the names ascend in byte order,
    // each once: the lookup by name relies on it.
    static constexpr bool inOrder() {
        for (std::size_t i = 0; i < size(); ++i) {
            if (static_cast<std::size_t>(commandRows[i].id) != i ||
                (i > 0 && !(std::string_view(commandRows[i - 1].name) <
                            std::string_view(commandRows[i].name)))) {
                return false;
            }
        }
        return true;
    }
};

static_assert(CommandCatalogue::inOrder(),
              "the rows must be in the byte order of the names, each name once");

}  // namespace qel
