#include "CommandTags.h"

#include "RandomBytes.h"

namespace qel {

namespace {

constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t base = sizeof digits - 1;
// 62^6 prefixes; the counter's base-62 digits fill the rest, which lasts
// beyond 62^10 tags.
constexpr std::size_t prefixLength = 6;

}  // namespace

CommandTags::CommandTags() {
    for (const char byte : RandomBytes::get(prefixLength)) {
        prefix_ += digits[static_cast<unsigned char>(byte) % base];
    }
}

std::string CommandTags::next() {
    std::string counter;
    for (std::uint64_t n = count_++; counter.empty() || n > 0; n /= base) {
        counter.insert(counter.begin(), digits[n % base]);
    }
    return prefix_ + counter;
}

bool CommandTags::valid(std::string_view text) {
    if (text.empty() || text.size() > maxLength) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace qel
