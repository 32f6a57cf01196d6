#pragma once

#include <map>
#include <optional>
#include <string>

#include "ConfigFile.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// The names the panel's users give the lens memory slots ("slot.3 = Stage
// left"), kept in a key/value file of qel-web's own, rewritten whole through
// a temporary file so that a power cut leaves the old or the new file.
class SlotLabels {
public:
    static constexpr std::size_t maxLength = 40;

    // Reads the file; a missing file gives no labels. Raises
    // std::runtime_error on a damaged one.
    explicit SlotLabels(const std::string& path);

    // Slot to label.
    std::map<int, std::string> all() const;

    // Sets the label (an empty one removes it) and rewrites the file.
    // Raises std::invalid_argument for a label that is no UTF-8, holds
    // control characters or is longer than maxLength characters,
    // std::runtime_error when the file cannot be written (the labels then
    // stay as they were).
    void set(int slot, const std::string& label);

    // Removes every label, as set does one.
    void clear();

    // The characters of UTF-8 text; none for anything else (a stray
    // continuation byte, a cut or overlong sequence, a surrogate).
    static std::optional<std::size_t> characters(const std::string& text);

private:
    class File : public ConfigFile {
    public:
        using ConfigFile::ConfigFile;
        std::map<std::string, std::string>& entries() { return entries_; }
        const std::map<std::string, std::string>& entries() const { return entries_; }
    };

    void write(const std::map<std::string, std::string>& entries) REQUIRES(mutex_);

    mutable Mutex mutex_;
    File file_ GUARDED_BY(mutex_);
};

}  // namespace qel
