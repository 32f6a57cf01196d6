#include "SlotLabels.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "MutexLocker.h"
#include "StringUtil.h"

namespace qel {

namespace {

const std::string prefix = "slot.";

}  // namespace

SlotLabels::SlotLabels(const std::string& path) : file_(path) {}

std::map<int, std::string> SlotLabels::all() const {
    MutexLocker lock(mutex_);
    std::map<int, std::string> labels;
    for (const auto& [key, value] : file_.entries()) {
        if (key.compare(0, prefix.size(), prefix) != 0 || value.empty()) {
            continue;
        }
        try {
            std::size_t used = 0;
            const int slot = std::stoi(key.substr(prefix.size()), &used);
            if (used == key.size() - prefix.size()) {
                labels[slot] = value;
            }
        } catch (const std::logic_error&) {
            // A key edited by hand into something else: not a label.
        }
    }
    return labels;
}

std::optional<std::size_t> SlotLabels::characters(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int more = 0;
        std::uint32_t code = lead;
        if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            code = lead & 0x07u;
        } else if (lead >= 0xe0 && lead < 0xf0) {
            more = 2;
            code = lead & 0x0fu;
        } else if (lead >= 0xc2 && lead < 0xe0) {
            more = 1;
            code = lead & 0x1fu;
        } else if (lead >= 0x80) {
            return std::nullopt;
        }
        if (text.size() - i <= static_cast<std::size_t>(more)) {
            return std::nullopt;
        }
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3fu);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) {
            return std::nullopt;
        }
        i += static_cast<std::size_t>(more) + 1;
    }
    return count;
}

void SlotLabels::set(int slot, const std::string& label) {
    const std::string text = StringUtil::trim(label);
    const auto length = characters(text);
    if (!length) {
        throw std::invalid_argument("a label is text in UTF-8");
    }
    if (*length > maxLength) {
        throw std::invalid_argument("a label has at most " + std::to_string(maxLength) +
                                    " characters, this one " + std::to_string(*length));
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw std::invalid_argument("a label holds no control characters");
        }
    }
    MutexLocker lock(mutex_);
    auto entries = file_.entries();
    const std::string key = prefix + std::to_string(slot);
    if (text.empty()) {
        entries.erase(key);
    } else {
        entries[key] = text;
    }
    write(entries);
}

void SlotLabels::clear() {
    MutexLocker lock(mutex_);
    auto entries = file_.entries();
    for (auto it = entries.begin(); it != entries.end();) {
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? entries.erase(it) : std::next(it);
    }
    write(entries);
}

void SlotLabels::write(const std::map<std::string, std::string>& entries) {
    auto& kept = file_.entries();
    const auto before = kept;
    kept = entries;
    try {
        file_.write();
    } catch (...) {
        kept = before;
        throw;
    }
}

}  // namespace qel
