#pragma once

#include <string>

namespace qel {

// Turns a binary definition file back into its text description, read
// through the daemon's own reader, so that the text shows what the daemon
// sees: one command per name, one argument per name and number, the later
// record winning. Values the compiler would refuse are still written as they
// are, so that compiling the text names each of them.
class DefinitionDecoder {
public:
    // Raises the reader's std::runtime_error for a file it refuses or a
    // model it reports as damaged.
    static std::string decode(const std::string& path);
};

}  // namespace qel
