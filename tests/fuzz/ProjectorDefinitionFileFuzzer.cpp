// Fuzz target for the definition file reader: any bytes must give a model,
// the empty pointer or a clear error, never a crash, a hang or a read out of
// bounds.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "MemoryFile.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "SerialSettings.h"

using namespace qel;

namespace {

// Every command of the model with a few argument words, as a client might
// send; each of every type, so that a model of up to three fields is built.
void buildEveryCommand(const Projector& model) {
    for (const auto& entry : model.commands()) {
        try {
            model.build(Command(entry.first + " 123 -4 77"));
        } catch (const std::exception&) {
            // A definition that does not fit its template; the daemon drops it.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile input(data, size);
    if (!input.isValid()) {
        return 0;
    }
    try {
        ProjectorDefinitionFile file(input.path());
        for (const auto& entry : file.projectorList()) {
            try {
                const auto model = file.getProjector(entry.first);
                if (model == nullptr) {
                    __builtin_trap();  // a listed name must give a model or an error
                }
                const LineSettings& line = model->line();
                SerialSettings(line.bytesize, line.stopbits, line.parity, line.baudrate,
                               line.timeout, line.delay)
                    .toTermios();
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
