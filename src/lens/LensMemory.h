#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "ConfigFile.h"
#include "Mutex.h"

namespace qel {

class LensAxis;
class Logger;
class MainConfig;
class StatusFlags;

// The lens memory: each axis' calibrated travel and the numbered memory
// slots of zoom and focus positions, kept in their own key/value file across
// restarts. Builds the axes' parameters from the main configuration and
// their ranges from the file. The axes belong to the same owner and outlive
// the memory.
class LensMemory : public ConfigFile {
public:
    // Raises the "stoi" errors of numbers in the file or the per-axis
    // parameters that do not read as integers, and a reset step count out
    // of its range.
    LensMemory(std::string path, const MainConfig& mainConfig, LensAxis& zoom, LensAxis& focus,
               StatusFlags& flags, Logger& log);

    bool hasSlot(int slot) const { return slots_.count(slot) > 0; }

    // (focus, zoom) of a slot that exists; logs the load.
    std::pair<int, int> slot(int slot) const;

    // The most slots kept: each save rewrites the whole file, which must
    // stay small enough to be read back.
    static constexpr std::size_t maxSlots = 1000;

    // The most bytes of a lens memory file read: far above what maxSlots
    // need, and room for the many more slots an older daemon kept.
    static constexpr std::size_t maxFileSize = 16 * 1024 * 1024;

    // Stores the axes' positions in the slot and writes the file. A
    // calibrated axis whose position is unknown keeps the slot's position
    // (-1 in a new slot). A new slot beyond maxSlots is refused with a line;
    // its text (without "- ") is returned, empty once saved.
    std::string saveSlot(int slot);
    void clearSlots();

    // The axes' ranges and the slots into the table, the table to the file,
    // then the LCU flag. Raises "could not write to file: " + path; the old
    // file then stays as it was.
    void write() override;
    void reload() override;
    void applyRanges();
    void dump() override;

    // "5%" gives 5 (a percentage), "200" gives -200 (steps), "" gives 0.
    static int parseReduceMax(const std::string& text);

    void loadSlots();

    const std::map<int, std::pair<int, int>>& slots() const { return slots_; }

    // The slots as of their last change, for other threads (the state reply).
    std::map<int, std::pair<int, int>> publishedSlots() const EXCLUDES(publishedMutex_);

private:
    void publish() EXCLUDES(publishedMutex_);

    LensAxis* const axes_[2];  // zoom, focus
    StatusFlags& flags_;
    Logger& log_;
    std::map<int, std::pair<int, int>> slots_;  // slot to (focus, zoom)
    mutable Mutex publishedMutex_;
    std::map<int, std::pair<int, int>> published_ GUARDED_BY(publishedMutex_);
};

}  // namespace qel
