#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// A JSON document read into a tree, for tools that show what the daemon
// answers. Objects keep their members' order; numbers keep their text.
class JsonValue {
public:
    enum class Type { null, boolean, number, string, array, object };

    // The whole text as one value (blank space around it allowed); nothing
    // when it is no JSON or nests deeper than maxDepth.
    static std::optional<JsonValue> parse(const std::string& text);
    static constexpr int maxDepth = 64;

    Type type() const { return type_; }
    bool boolean() const { return boolean_; }
    // The number as written, or the string's text (escapes resolved, UTF-8).
    const std::string& text() const { return text_; }
    const std::vector<JsonValue>& items() const { return items_; }
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }
    // The member of that name, or null.
    const JsonValue* member(const std::string& name) const;

private:
    class Reader;

    Type type_ = Type::null;
    bool boolean_ = false;
    std::string text_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace qel
