#pragma once

#include <map>
#include <optional>
#include <string>

namespace qel {

// A request body in the form encoding (application/x-www-form-urlencoded):
// "name=FOCUS&args=100". The first occurrence of a field counts.
class FormData {
public:
    // Empty for a body that is no such encoding (a bad "%" escape).
    static std::optional<FormData> parse(const std::string& body);

    // The field's decoded value, or empty text when it is absent.
    std::string get(const std::string& field) const;
    bool has(const std::string& field) const { return fields_.count(field) > 0; }

private:
    std::map<std::string, std::string> fields_;
};

}  // namespace qel
