#include "Status.h"

#include "LensAxis.h"
#include "Mutex.h"
#include "MutexLocker.h"

namespace qel {

namespace {

struct AxisList {
    Mutex mutex;
    std::vector<std::shared_ptr<LensAxis>> axes GUARDED_BY(mutex);
};

AxisList& axisList() {
    static AxisList instance;
    return instance;
}

// A copy, so that no lock of the list is held while the axes are asked.
std::vector<std::shared_ptr<LensAxis>> currentAxes() {
    AxisList& list = axisList();
    MutexLocker lock(list.mutex);
    return list.axes;
}

}  // namespace

void Status::setAxes(std::vector<std::shared_ptr<LensAxis>> axes) {
    AxisList& list = axisList();
    MutexLocker lock(list.mutex);
    list.axes = std::move(axes);
}

std::string Status::reply() {
    bool busy = false;
    std::string parts;
    for (const auto& axis : currentAxes()) {
        bool axisBusy = false;
        parts += " " + axis->getName() + ": " + axis->stateText(axisBusy);
        busy = busy || axisBusy;
    }
    return (busy ? "BUSY;" : "IDLE;") + parts + ";" + flagsText() + "\n";
}

void Status::reset() {
    StatusFlags::reset();
    setAxes({});
}

}  // namespace qel
