#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DefinitionModel.h"

namespace qel {

// Compiles the text description of projector models into the model of a
// definition file. The layout follows the text alone: commands are numbered
// in the order in which their names first appear, projectors keep the text's
// order, and within a projector the command records follow the command
// numbers and the argument records the command and argument numbers.
class DefinitionSource {
public:
    // Every fault of the text, as "<file>:<line>: <message>".
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // fileName only labels the errors.
    static DefinitionModel compile(const std::string& text, const std::string& fileName);

    // Raises std::runtime_error when the file cannot be read, Error for its faults.
    static DefinitionModel compileFile(const std::string& path);

private:
    struct ParsedCommand {
        int line = 0;
        std::string bytes;
    };

    struct ParsedArgument {
        int line = 0;
        DefinitionModel::ArgumentRecord record;  // without the command number
    };

    struct ParsedProjector {
        int line = 0;
        DefinitionModel::ProjectorModel settings;  // without commands and arguments
        std::map<std::string, int> settingLines;   // where each setting was given
        std::map<std::string, ParsedCommand> commands;
        std::map<std::pair<std::string, unsigned>, ParsedArgument> arguments;
    };

    explicit DefinitionSource(std::string fileName) : fileName_(std::move(fileName)) {}

    DefinitionModel run(const std::string& text);
    void statement(const std::vector<std::string>& values);
    void headerValue(const std::vector<std::string>& values);
    void projector(const std::vector<std::string>& values);
    void setting(const std::vector<std::string>& values);
    void command(const std::vector<std::string>& values);
    void argument(const std::vector<std::string>& values);
    void finish(const ParsedProjector& parsed);
    DefinitionModel assemble() const;

    // The catalogue name, checked; raises the unknown-command error.
    void checkCommandName(const std::string& name) const;
    long long number(const std::string& text, const std::string& what, long long low,
                     long long high) const;
    // A setting or header value given before, by keyword.
    void noRepeat(std::map<std::string, int>& lines, const std::string& keyword) const;
    [[noreturn]] void fail(const std::string& message) const { fail(line_, message); }
    [[noreturn]] void fail(int line, const std::string& message) const;

    std::string fileName_;
    int line_ = 0;
    std::map<std::string, int> headerLines_;
    DefinitionModel header_;
    // A deque: current_ stays valid while projectors are added.
    std::deque<ParsedProjector> projectors_;
    ParsedProjector* current_ = nullptr;
    std::map<std::string, std::uint16_t> commandIds_;
    std::vector<std::string> commandOrder_;
};

}  // namespace qel
