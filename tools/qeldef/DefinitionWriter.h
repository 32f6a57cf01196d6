#pragma once

#include <string>

#include "DefinitionModel.h"

namespace qel {

// Lays a model out as the bytes of a definition file: the header, the command
// list, the projector list, then every projector record, in model order.
class DefinitionWriter {
public:
    // Raises std::runtime_error for what the format cannot hold: a name or a
    // template of more than 255 bytes, more than 255 argument records in one
    // projector, more than 65535 records in a list, a list or projector record
    // longer than 65535 bytes, a record starting beyond offset 65535, parity
    // or stop bits above 15.
    static std::string write(const DefinitionModel& model);
};

}  // namespace qel
