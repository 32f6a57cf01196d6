#include "TaggedLine.h"

namespace qel {

namespace {

bool isTagCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<TaggedLine> TaggedLine::parse(const std::string& line) {
    if (line.empty() || line[0] != '@') {
        return std::nullopt;
    }
    std::size_t end = 1;
    while (end < line.size() && end <= maxTag && isTagCharacter(line[end])) {
        ++end;
    }
    if (end == 1 || end >= line.size() || line[end] != ' ') {
        return std::nullopt;
    }
    return TaggedLine(line.substr(1, end - 1), line.substr(end + 1));
}

}  // namespace qel
