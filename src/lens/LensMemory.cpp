#include "LensMemory.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "LensAxis.h"
#include "Logger.h"
#include "MainConfig.h"
#include "MutexLocker.h"
#include "StatusFlags.h"

namespace qel {

LensMemory::LensMemory(std::string path, const MainConfig& mainConfig, LensAxis& zoom,
                       LensAxis& focus, StatusFlags& flags, Logger& log)
    : ConfigFile(std::move(path), maxFileSize), axes_{&zoom, &focus}, flags_(flags), log_(log) {
    for (LensAxis* axis : axes_) {
        const int reduceMax = parseReduceMax(mainConfig.getString(axis->configKey("reducemax")));
        const bool resetOnLoadMem = mainConfig.getInt(axis->configKey("resetonloadmem"), 1) != 0;
        const std::string stepsKey = axis->configKey("resetsteps");
        const int resetSteps = mainConfig.getInt(stepsKey, 50);
        if (resetSteps < 0 || resetSteps > LensAxis::maxResetSteps) {
            throw std::runtime_error(stepsKey + ": value " + std::to_string(resetSteps) +
                                     " out of range 0.." + std::to_string(LensAxis::maxResetSteps));
        }
        const int lockInMode = mainConfig.getInt(axis->configKey("lockinmode"), 0);
        axis->setParams(reduceMax, resetOnLoadMem, resetSteps, lockInMode);
    }
    applyRanges();
    loadSlots();
    dump();
}

std::pair<int, int> LensMemory::slot(int slot) const {
    const auto& [focus, zoom] = slots_.at(slot);
    log_.log("- loading memory slot " + std::to_string(slot) + ": zoom=" + std::to_string(zoom) +
                 " focus=" + std::to_string(focus),
             true);
    return {focus, zoom};
}

std::string LensMemory::saveSlot(int slot) {
    const auto stored = slots_.find(slot);
    if (stored == slots_.end() && slots_.size() >= maxSlots) {
        const std::string reason = "at most " + std::to_string(maxSlots) + " slots are kept";
        const std::string text =
            "saving memory slot " + std::to_string(slot) + " refused: " + reason;
        log_.log("- " + text, true);
        return text;
    }
    // After a start or an unplugging a calibrated axis is somewhere unknown:
    // what the slot held for it is still good, -1 would drive it to the end stop.
    int positions[2];
    std::string text[2];
    for (int i = 0; i < 2; ++i) {
        positions[i] = axes_[i]->position();
        if (positions[i] == -1 && axes_[i]->isCalibrated()) {
            const bool kept = stored != slots_.end();
            if (kept) {
                positions[i] = i == 0 ? stored->second.second : stored->second.first;
            }
            text[i] = std::to_string(positions[i]) +
                      (kept ? " (kept, position unknown)" : " (position unknown)");
        } else {
            text[i] = std::to_string(positions[i]);
        }
    }
    log_.log(
        "- saving memory slot " + std::to_string(slot) + ": zoom=" + text[0] + " focus=" + text[1],
        true);
    slots_[slot] = {positions[1], positions[0]};
    publish();
    write();
    return {};
}

void LensMemory::clearSlots() {
    log_.log("- clearing all memory slots", true);
    slots_.clear();
    publish();
    write();
}

void LensMemory::publish() {
    MutexLocker lock(publishedMutex_);
    published_ = slots_;
}

std::map<int, std::pair<int, int>> LensMemory::publishedSlots() const {
    MutexLocker lock(publishedMutex_);
    return published_;
}

void LensMemory::write() {
    for (const LensAxis* axis : axes_) {
        entries_[axis->configKey("min")] = std::to_string(axis->min());
        entries_[axis->configKey("max")] = std::to_string(axis->max());
        entries_[axis->configKey("maxreduced")] = std::to_string(axis->maxReduced());
        entries_[axis->configKey("reducemaxparam")] = std::to_string(axis->reduceMax());
    }
    std::string mem;
    for (const auto& [slot, positions] : slots_) {
        mem += std::to_string(slot) + ":" + std::to_string(positions.first) + ";" +
               std::to_string(positions.second) + ",";
    }
    entries_["mem"] = mem;
    ConfigFile::write();
    flags_.setLcu();
}

void LensMemory::reload() {
    ConfigFile::reload();
    applyRanges();
}

void LensMemory::applyRanges() {
    for (LensAxis* axis : axes_) {
        axis->setRange(getInt(axis->configKey("min"), 0), getInt(axis->configKey("max"), 0));
    }
}

void LensMemory::dump() {
    std::string summary = "load lens config ::";
    for (const LensAxis* axis : axes_) {
        summary += " " + axis->name() + ": " + std::to_string(axis->min()) + "-" +
                   std::to_string(axis->maxReduced()) + " (reduced from " +
                   std::to_string(axis->max()) + ")";
    }
    log_.echo("[LENSMEM] ", summary);
    for (const auto& [slot, positions] : slots_) {
        log_.log("    lensmem slot " + std::to_string(slot) + ": focus=" +
                     std::to_string(positions.first) + " zoom=" + std::to_string(positions.second),
                 true);
    }
}

int LensMemory::parseReduceMax(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    const auto percent = text.find('%');
    if (percent != std::string::npos) {
        const long long value = std::llabs(std::stoi(text.substr(0, percent)));
        return value > INT_MAX ? INT_MAX : static_cast<int>(value);
    }
    return static_cast<int>(-std::llabs(std::stoi(text)));
}

void LensMemory::loadSlots() {
    slots_.clear();
    for (const auto& piece : getList("mem")) {
        const auto colon = piece.find(':');
        const auto semicolon = piece.find(';');
        if (colon == std::string::npos || semicolon == std::string::npos) {
            continue;  // the empty piece behind the last comma among them
        }
        const int slot = std::stoi(piece.substr(0, colon));
        const int focus = std::stoi(piece.substr(colon + 1));
        const int zoom = std::stoi(piece.substr(semicolon + 1));
        slots_[slot] = {focus, zoom};
    }
    publish();
}

}  // namespace qel
