#include "JsonValue.h"

#include <cstring>

namespace qel {

class JsonValue::Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool document(JsonValue& value) {
        if (!read(value, 0)) {
            return false;
        }
        blank();
        return at_ == text_.size();
    }

private:
    void blank() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr &&
               text_[at_] != '\0') {
            ++at_;
        }
    }

    bool take(char c) {
        blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool word(const char* literal) {
        const std::size_t length = std::strlen(literal);
        if (text_.compare(at_, length, literal) != 0) {
            return false;
        }
        at_ += length;
        return true;
    }

    bool read(JsonValue& value, int depth) {
        if (depth > maxDepth) {
            return false;
        }
        blank();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.type_ = Type::object;
            if (take('}')) {
                return true;
            }
            do {
                std::string name;
                JsonValue member;
                blank();
                if (!string(name) || !take(':') || !read(member, depth + 1)) {
                    return false;
                }
                value.members_.emplace_back(std::move(name), std::move(member));
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            value.type_ = Type::array;
            if (take(']')) {
                return true;
            }
            do {
                JsonValue item;
                if (!read(item, depth + 1)) {
                    return false;
                }
                value.items_.push_back(std::move(item));
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            value.type_ = Type::string;
            return string(value.text_);
        }
        if (word("null")) {
            value.type_ = Type::null;
            return true;
        }
        if (word("true") || word("false")) {
            value.type_ = Type::boolean;
            value.boolean_ = text_[at_ - 4] == 't';
            return true;
        }
        value.type_ = Type::number;
        return number(value.text_);
    }

    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool number(std::string& out) {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        out = text_.substr(start, at_ - start);
        return true;
    }

    bool hex4(unsigned& code) {
        if (at_ + 4 > text_.size()) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void utf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool string(std::string& out) {
        if (at_ >= text_.size() || text_[at_] != '"') {
            return false;
        }
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char escape = text_[at_++];
            static const char plain[] = "\"\\/bfnrt";
            static const char meant[] = "\"\\/\b\f\n\r\t";
            if (const char* found = std::strchr(plain, escape); found != nullptr && escape != 0) {
                out += meant[found - plain];
                continue;
            }
            unsigned code = 0;
            if (escape != 'u' || !hex4(code)) {
                return false;
            }
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low = 0;
                if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
                    return false;
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                return false;
            }
            utf8(code, out);
        }
        return false;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

std::optional<JsonValue> JsonValue::parse(const std::string& text) {
    JsonValue value;
    Reader reader(text);
    if (!reader.document(value)) {
        return std::nullopt;
    }
    return value;
}

const JsonValue* JsonValue::member(const std::string& name) const {
    for (const auto& [key, value] : members_) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace qel
