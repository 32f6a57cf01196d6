#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel {

// One command line parsed against the fixed catalogue: the name (the first
// word), the argument words that pass the check of the name's argument type,
// and a display text for the log. Immutable once built.
class Command {
public:
    // Never fails: words that fail their check are dropped silently.
    explicit Command(const std::string& line);
    virtual ~Command() = default;

    const std::string& name() const { return name_; }
    // The name, or the name and its arguments: "FOCUS (100,200)"; bytes
    // outside printable ASCII in the escaped form "\x1b".
    const std::string& text() const { return text_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    bool is(const std::string& name) const { return name_ == name; }

    // Whether the name is one of the catalogue's names (case matters).
    bool isValid() const;

    // Whether the catalogue gives the name an argument type.
    bool takesArguments() const;

    // The name of a catalogue identifier ("ZOOM" for "CMD_ZOOM_ABS"); empty
    // when the text is no identifier.
    static std::string nameOf(const std::string& identifier);

    // Identifier to name, all 108 commands.
    static const std::map<std::string, std::string>& names();

    // Name to argument type ("integer", "decimal" or "raw").
    static const std::map<std::string, std::string>& argumentTypes();

private:
    std::string name_;
    std::string text_;
    std::vector<std::string> arguments_;
};

}  // namespace qel
