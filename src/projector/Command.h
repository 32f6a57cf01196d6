#pragma once

#include <string>
#include <vector>

#include "CommandCatalogue.h"

namespace qel {

// One command line parsed against the catalogue: the name (the first word),
// the argument words that pass the check of the name's argument type, and a
// display text for the log. Immutable once built.
//
// An integer is an optional sign and digits, within 32 bits; a decimal an
// optional sign and digits with a point or a comma, and an optional
// exponent, of a finite value; "RAW" takes pairs of hex digits, its words
// joined. The arguments end before the first word that fails: what that
// word was meant for is not to be filled by the next one.
class Command {
public:
    // Never fails: the first word that fails its check ends the arguments,
    // and why it fails is kept for the one who needs it.
    explicit Command(const std::string& line);

    // The catalogue's command without arguments.
    explicit Command(CommandId id);

    const std::string& name() const { return name_; }
    // The name, or the name and its arguments: "FOCUS (100,200)"; bytes
    // outside printable ASCII in the escaped form "\x1b".
    const std::string& text() const { return text_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Whether the name is one of the catalogue's names (case matters).
    bool isValid() const { return info_ != nullptr; }

    // The catalogue's row; only for a valid command.
    const CommandInfo& info() const { return *info_; }
    CommandId id() const { return info_->id; }

    bool is(CommandId id) const { return info_ != nullptr && info_->id == id; }

    // Whether the catalogue gives the name an argument type.
    bool takesArguments() const {
        return info_ != nullptr && info_->argument != ArgumentType::none;
    }

    // Why the first count arguments are not all there: the first of them
    // that failed its check ("argument 2 \"x\" is not an integer") or is
    // missing ("argument 1 is missing"). Empty when they are all there.
    std::string missingArgument(int count) const;

    // Why one of the first count arguments failed its check; a missing one
    // is no fault. Empty when none failed.
    std::string malformedArgument(int count) const;

    // The value of a decimal argument; the comma read as the point.
    static double decimalValue(std::string text);

    // The log line for an argument value outside the command's range ("-
    // SETDELAY: value 20000 out of range 0..10000"); empty for one inside it.
    std::string rangeFault(int value) const;

private:
    const CommandInfo* info_ = nullptr;
    std::string name_;
    std::string text_;
    std::vector<std::string> arguments_;
    std::string fault_;  // why the word after the arguments failed its check
};

}  // namespace qel
