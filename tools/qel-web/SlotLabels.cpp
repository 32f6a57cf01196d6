#include "SlotLabels.h"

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

void SlotLabels::set(int slot, const std::string& label) {
    const std::string text = StringUtil::trim(label);
    if (text.size() > maxLength) {
        throw std::invalid_argument("a label has at most " + std::to_string(maxLength) + " bytes");
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw std::invalid_argument("a label holds no control characters");
        }
    }
    MutexLocker lock(mutex_);
    const std::string key = prefix + std::to_string(slot);
    auto& entries = file_.entries();
    const auto before = entries;
    if (text.empty()) {
        entries.erase(key);
    } else {
        entries[key] = text;
    }
    try {
        file_.write();
    } catch (...) {
        entries = before;
        throw;
    }
}

}  // namespace qel
