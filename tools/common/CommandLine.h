#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

// Reads the options of a tool's command line: "-x VALUE", "-xVALUE",
// "--long VALUE" and "--long=VALUE". The options end at "--" or at the first
// word that is not an option, so that the words after it (a command and
// arguments such as "-1.5") are never taken for options.
class CommandLine {
public:
    // A fault of the command line, told to the user with the usage hint.
    class UsageError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit CommandLine(std::vector<std::string> arguments);

    // Moves to the next option and returns it as written ("-c", "--connect"),
    // without an attached value; empty when the options have ended.
    std::string nextOption();

    // The current option's value: the attached text or the next word.
    // Raises UsageError when there is none.
    std::string value();

    // For an option that takes no value: raises UsageError when one is attached.
    void noValue() const;

    // value() as a decimal number in [min, max]; raises UsageError otherwise.
    int number(int min, int max);

    // The words after the options.
    std::vector<std::string> rest() const;

private:
    std::vector<std::string> arguments_;
    std::size_t next_ = 0;
    std::string option_;
    std::string attached_;
    bool hasAttached_ = false;
};

}  // namespace qel
