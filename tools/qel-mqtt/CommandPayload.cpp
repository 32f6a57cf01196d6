#include "CommandPayload.h"

#include <cctype>

namespace qel {

namespace {

bool isIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

CommandPayload refuse(std::string reason, std::string id = "") {
    CommandPayload payload;
    payload.id = std::move(id);
    payload.refusal = std::move(reason);
    return payload;
}

std::string upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

bool CommandPayload::isUtf8(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        unsigned long point = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            point = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            point = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - at < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3f);
        }
        const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        if (overlong || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
            return false;
        }
        at += length;
    }
    return true;
}

CommandPayload CommandPayload::read(const std::string& bytes) {
    if (bytes.size() > maxBytes) {
        return refuse("payload of " + std::to_string(bytes.size()) + " bytes, more than " +
                      std::to_string(maxBytes));
    }
    if (!isUtf8(bytes)) {
        return refuse("payload is not UTF-8");
    }
    std::string text = bytes;
    // A line break at the end, as a line-by-line publisher sends it.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    // The daemon would take a datagram with a line break or NUL as more
    // than one line, each a command of its own.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return refuse("payload holds more than one line");
    }
    CommandPayload payload;
    if (!text.empty() && text.front() == '@') {
        std::size_t end = 1;
        while (end < text.size() && isIdCharacter(text[end])) {
            ++end;
        }
        const std::size_t idLength = end - 1;
        if (idLength == 0 || idLength > maxId || end >= text.size() || text[end] != ' ') {
            return refuse("malformed id: \"@<id> <command>\", the id 1 to 16 of A-Z a-z 0-9 _ -");
        }
        payload.id = text.substr(1, idLength);
        text.erase(0, end + 1);
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return refuse("empty command", payload.id);
    }
    // The bridge's own following of the daemon: ending it from outside
    // would leave the state topic stale.
    const auto wordEnd = text.find_first_of(" \t", first);
    const std::string word = upper(text.substr(first, wordEnd - first));
    if (word == "WATCH" || word == "UNWATCH") {
        return refuse(word + " is the bridge's own: the state topic follows the daemon",
                      payload.id);
    }
    payload.line = text;
    return payload;
}

}  // namespace qel
