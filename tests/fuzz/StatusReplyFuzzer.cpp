// Fuzz target for the status line parser of the tools: any datagram parses
// or gives nothing, never a crash. A parsed reply came from a line of the
// daemon's shape, its JSON is valid (UTF-8 included) and names the same
// busy state, axes and flags, and the reply written back in the daemon's
// form parses to the same reply.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StatusReply.h"

using namespace qel;

namespace {

// A JSON value, as far as a status needs: objects, arrays, strings, integers,
// true, false and null.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
};

// The length of the well-formed UTF-8 sequence at `at`, 0 for none.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned code = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3f);
    }
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// A strict reader: the whole text is one value, strings are valid UTF-8 and
// hold no raw control character.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    std::optional<Json> read() {
        Json value;
        if (!readValue(value, 0) || at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool word(const char* w) {
        const std::string expected(w);
        if (text_.compare(at_, expected.size(), expected) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool readValue(Json& value, int depth) {
        if (depth > 8 || at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.kind = Json::Kind::Object;
            if (take('}')) {
                return true;
            }
            do {
                Json key;
                if (!readString(key.text) || !take(':')) {
                    return false;
                }
                Json member;
                if (!readValue(member, depth + 1) ||
                    !value.members.emplace(key.text, std::move(member)).second) {
                    return false;  // a broken value or a key twice
                }
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            value.kind = Json::Kind::Array;
            if (take(']')) {
                return true;
            }
            do {
                value.items.emplace_back();
                if (!readValue(value.items.back(), depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            value.kind = Json::Kind::String;
            return readString(value.text);
        }
        if (word("true") || word("false")) {
            value.kind = Json::Kind::Bool;
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 4] == 't';
            return true;
        }
        if (word("null")) {
            return true;
        }
        return readNumber(value);
    }

    bool readNumber(Json& value) {
        const std::size_t begin = at_;
        take('-');
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        const std::size_t count = at_ - digits;
        // No leading zero, and at most the digits of an int.
        if (count == 0 || count > 10 || (count > 1 && text_[digits] == '0')) {
            return false;
        }
        value.kind = Json::Kind::Number;
        value.number = std::stoll(text_.substr(begin, at_ - begin));
        return true;
    }

    bool readString(std::string& out) {
        if (!take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte < 0x20) {
                return false;
            }
            if (byte == '\\') {
                if (!readEscape(out)) {
                    return false;
                }
                continue;
            }
            if (!readUtf8(out)) {
                return false;
            }
        }
        return false;
    }

    bool readEscape(std::string& out) {
        ++at_;
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_++];
        const std::string simple = "\"\\/bfnrt";
        const std::string meaning = "\"\\/\b\f\n\r\t";
        if (simple.find(c) != std::string::npos) {
            out += meaning[simple.find(c)];
            return true;
        }
        if (c != 'u' || at_ + 4 > text_.size()) {
            return false;
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const std::string hex = "0123456789abcdef0123456789ABCDEF";
            const auto digit = hex.find(h);
            if (digit == std::string::npos) {
                return false;
            }
            code = code * 16 + static_cast<unsigned>(digit % 16);
        }
        if (code >= 0xd800 && code <= 0xdfff) {
            return false;  // a surrogate: no status needs a pair
        }
        appendUtf8(out, code);
        return true;
    }

    bool readUtf8(std::string& out) {
        const std::size_t length = utf8Length(text_, at_);
        out.append(text_, at_, length);
        at_ += length;
        return length > 0;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

bool sameNumber(const Json* value, const std::optional<int>& expected) {
    if (value == nullptr) {
        return false;
    }
    return expected ? value->kind == Json::Kind::Number && value->number == *expected
                    : value->kind == Json::Kind::Null;
}

const Json* member(const Json& object, const std::string& name) {
    const auto it = object.members.find(name);
    return it == object.members.end() ? nullptr : &it->second;
}

// Whether the JSON says what the reply says. A name that is no valid UTF-8
// cannot be carried as it is: only its valid names are compared.
bool jsonMatches(const Json& json, const StatusReply& reply, bool validNames) {
    const Json* busy = member(json, "busy");
    const Json* axes = member(json, "axes");
    const Json* flags = member(json, "flags");
    if (json.kind != Json::Kind::Object || json.members.size() != 3 || busy == nullptr ||
        busy->kind != Json::Kind::Bool || busy->boolean != reply.busy() || axes == nullptr ||
        axes->kind != Json::Kind::Array || axes->items.size() != reply.axes().size() ||
        flags == nullptr || flags->kind != Json::Kind::Array ||
        flags->items.size() != reply.flags().size()) {
        return false;
    }
    for (std::size_t i = 0; i < reply.flags().size(); ++i) {
        if (flags->items[i].kind != Json::Kind::String ||
            flags->items[i].text != reply.flags()[i]) {
            return false;
        }
    }
    for (std::size_t i = 0; i < reply.axes().size(); ++i) {
        const StatusReply::Axis& axis = reply.axes()[i];
        const Json& item = axes->items[i];
        const Json* name = member(item, "name");
        const Json* state = member(item, "state");
        const Json* target = member(item, "target");
        if (item.kind != Json::Kind::Object || name == nullptr ||
            name->kind != Json::Kind::String || (validNames && name->text != axis.name) ||
            state == nullptr || state->kind != Json::Kind::String ||
            state->text != StatusReply::stateName(axis.state) ||
            !sameNumber(member(item, "position"), axis.position) ||
            !sameNumber(member(item, "maximum"), axis.maximum) ||
            (axis.target ? !sameNumber(target, axis.target) : target != nullptr) ||
            item.members.size() != (axis.target ? 5u : 4u)) {
            return false;
        }
    }
    return true;
}

// The reply as the daemon writes it.
std::string daemonLine(const StatusReply& reply) {
    std::string line = reply.busy() ? "BUSY;" : "IDLE;";
    for (const auto& axis : reply.axes()) {
        line += " " + axis.name + ": ";
        switch (axis.state) {
            case StatusReply::Axis::State::Ready:
                line += std::to_string(*axis.position) + "/" + std::to_string(*axis.maximum);
                break;
            case StatusReply::Axis::State::Moving:
                line += std::to_string(*axis.position) + "/" + std::to_string(*axis.maximum) + ">" +
                        std::to_string(*axis.target);
                break;
            case StatusReply::Axis::State::Resetting:
                line += "resetting>" + std::to_string(*axis.target);
                break;
            case StatusReply::Axis::State::Calibrating:
                line += std::to_string(*axis.position);
                break;
            case StatusReply::Axis::State::Undefined:
                line += "undefined";
                break;
        }
    }
    line += ";";
    for (const auto& flag : reply.flags()) {
        line += flag == "DEBUG" ? flag : flag + " ";
    }
    return line + "\n";
}

bool sameReply(const StatusReply& a, const StatusReply& b) {
    if (a.busy() != b.busy() || a.flags() != b.flags() || a.axes().size() != b.axes().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.axes().size(); ++i) {
        const auto& x = a.axes()[i];
        const auto& y = b.axes()[i];
        if (x.name != y.name || x.state != y.state || x.position != y.position ||
            x.maximum != y.maximum || x.target != y.target) {
            return false;
        }
    }
    return true;
}

// The shape every status line has, whatever its parts: "IDLE;" or "BUSY;",
// the axes up to the second ";", then flags of capitals and blanks, and a
// line feed at most at its very end.
bool hasStatusShape(const std::string& input) {
    std::string line = input;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    if (line.compare(0, 5, "IDLE;") != 0 && line.compare(0, 5, "BUSY;") != 0) {
        return false;
    }
    const auto second = line.find(';', 5);
    return second != std::string::npos && line.find('\n') == std::string::npos &&
           line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ", second + 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto reply = StatusReply::parse(input);
    if (!reply) {
        return 0;
    }
    if (!hasStatusShape(input)) {
        __builtin_trap();  // something else taken for a status
    }
    bool validNames = true;
    for (const auto& axis : reply->axes()) {
        validNames = validNames && isUtf8(axis.name);
    }
    const auto json = JsonReader(reply->toJson()).read();
    if (!json || !jsonMatches(*json, *reply, validNames)) {
        __builtin_trap();
    }
    // DEBUG has no blank after it, so a line with it twice ("DEBUG DEBUGX")
    // has no daemon form to read back; the daemon writes it once at most.
    std::size_t debugs = 0;
    for (const auto& flag : reply->flags()) {
        debugs += flag.compare(0, 5, "DEBUG") == 0 ? 1 : 0;
    }
    const auto again = StatusReply::parse(daemonLine(*reply));
    if (debugs <= 1 && (!again || !sameReply(*again, *reply))) {
        __builtin_trap();
    }
    return 0;
}
