#pragma once

#include <optional>
#include <string>

namespace qel {

// A command line whose sender wants to know what became of it:
// "@<tag> <command line>", the tag 1 to 16 of A-Z a-z 0-9 _ -, then one
// blank. Anything else beginning with "@" is no tagged line (and, as a
// command, unknown).
class TaggedLine {
public:
    static constexpr std::size_t maxTag = 16;

    // The tag and the command line after it; none for a line without a
    // well-formed tag.
    static std::optional<TaggedLine> parse(const std::string& line);

    const std::string& tag() const { return tag_; }
    const std::string& command() const { return command_; }

private:
    TaggedLine(std::string tag, std::string command)
        : tag_(std::move(tag)), command_(std::move(command)) {}

    std::string tag_;
    std::string command_;
};

}  // namespace qel
