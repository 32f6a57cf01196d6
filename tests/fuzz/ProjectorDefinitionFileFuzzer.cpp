// Fuzz target for the definition file reader: any bytes must give a model,
// the empty pointer or a clear error, never a crash, a hang or a read out of
// bounds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "SerialSettings.h"
#include "UniqueFd.h"

using namespace qel;

namespace {

// Every command of the model with a few argument words, as a client might send.
void buildEveryCommand(const Projector& model) {
    for (const auto& entry : model.commands()) {
        try {
            model.build(Command(entry.first + " 123 -4,5 77"));
        } catch (const std::exception&) {
            // A definition that does not fit its template; the daemon drops it.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader opens a path: hand it the bytes through an anonymous memory file.
    const UniqueFd fd(memfd_create("definition", MFD_CLOEXEC));
    if (!fd.isValid()) {
        return 0;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd.get(), data + done, size - done);
        if (n <= 0) {
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    try {
        ProjectorDefinitionFile file("/proc/self/fd/" + std::to_string(fd.get()));
        for (const auto& entry : file.projectorList()) {
            try {
                const auto model = file.getProjector(entry.first);
                const auto settings = file.getSerialSettings(entry.first);
                if (model == nullptr || settings == nullptr) {
                    __builtin_trap();  // a listed name must give a model or an error
                }
                settings->toTermios();
                buildEveryCommand(*model);
            } catch (const std::runtime_error&) {
                // A damaged model.
            }
        }
        file.dump();
    } catch (const std::runtime_error&) {
        // A damaged file.
    }
    return 0;
}
