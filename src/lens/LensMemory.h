#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConfigFile.h"

namespace qel {

class LensAxis;
class MainConfig;

// The lens memory: each axis' calibrated travel and the numbered memory
// slots of zoom and focus positions, kept in their own key/value file across
// restarts. Builds the axes' parameters from the main configuration and
// their ranges from the file.
class LensMemory : public ConfigFile {
public:
    // On the main configuration's lens memory path.
    LensMemory(const MainConfig& mainConfig, std::vector<std::shared_ptr<LensAxis>> axes);
    // axes: zoom first, focus second. Raises the "stoi" errors of numbers in
    // the file or the per-axis parameters that do not read as integers.
    LensMemory(std::string path, const MainConfig& mainConfig,
               std::vector<std::shared_ptr<LensAxis>> axes);
    ~LensMemory() override;

    bool hasSlot(int slot) const { return slots_.count(slot) > 0; }

    // (focus, zoom) of a slot that exists; logs the load.
    std::pair<int, int> getSlot(int slot) const;

    // Stores the axes' positions in the slot and writes the file.
    void saveSlot(int slot);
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

private:
    void clearCallbacks();

    std::vector<std::shared_ptr<LensAxis>> axes_;
    std::map<int, std::pair<int, int>> slots_;  // slot to (focus, zoom)
};

}  // namespace qel
