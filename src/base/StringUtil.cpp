#include "StringUtil.h"

#include <time.h>

namespace qel {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, unsigned char byte) {
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0f];
}

}  // namespace

std::string StringUtil::trim(const std::string& text) {
    const auto first = text.find_first_not_of(trimSet);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(trimSet);
    return text.substr(first, last - first + 1);
}

std::string StringUtil::escape(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e) {
            out += c;
        } else {
            out += "\\x";
            appendHex(out, byte);
        }
    }
    return out;
}

std::string StringUtil::hexList(const std::string& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        appendHex(out, static_cast<unsigned char>(bytes[i]));
    }
    return out + "]";
}

std::string StringUtil::unescape(const std::string& text) {
    std::string out;
    std::size_t copyFrom = 0;
    std::size_t p = text.find('\\');
    while (p != std::string::npos && text.size() - p >= 4) {
        if (text[p + 1] == 'x' || text[p + 1] == 'X') {
            // The standard conversion's rules, errors included: blanks and a
            // sign are accepted and it stops at the first non-digit, but all
            // four characters are consumed whatever it read.
            const int value = std::stoi(text.substr(p + 2, 2), nullptr, 16);
            out.append(text, copyFrom, p - copyFrom);
            out += static_cast<char>(value & 0xff);
            copyFrom = p + 4;
        } else {
            // The character behind may itself start an escape.
            out.append(text, copyFrom, p + 1 - copyFrom);
            copyFrom = p + 1;
        }
        p = text.find('\\', copyFrom);
    }
    out.append(text, copyFrom, std::string::npos);
    return out;
}

void sleepMs(int milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    timespec duration{};
    duration.tv_sec = milliseconds / 1000;
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&duration, nullptr);
}

}  // namespace qel
