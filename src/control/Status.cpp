#include "Status.h"

#include "LensAxis.h"
#include "StatusFlags.h"

namespace qel {

Status::Status(StatusFlags& flags, std::vector<const LensAxis*> axes)
    : flags_(flags), axes_(std::move(axes)) {}

std::string Status::reply() const {
    bool busy = false;
    std::string parts;
    for (const LensAxis* axis : axes_) {
        bool axisBusy = false;
        parts += " " + axis->name() + ": " + axis->stateText(axisBusy);
        busy = busy || axisBusy;
    }
    return (busy ? "BUSY;" : "IDLE;") + parts + ";" + flags_.text() + "\n";
}

void Status::clearFlags() {
    flags_.clearFlags();
}

}  // namespace qel
