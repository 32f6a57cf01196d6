#include "FormData.h"

#include <cctype>

namespace qel {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::optional<std::string> decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<FormData> FormData::parse(const std::string& body) {
    FormData form;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            const auto name = decode(pair.substr(0, equals));
            const auto value =
                decode(equals == std::string::npos ? std::string() : pair.substr(equals + 1));
            if (!name || !value) {
                return std::nullopt;
            }
            form.fields_.emplace(*name, *value);
        }
        start = end + 1;
    }
    return form;
}

std::string FormData::get(const std::string& field) const {
    const auto it = fields_.find(field);
    return it == fields_.end() ? std::string() : it->second;
}

}  // namespace qel
