// Fuzz target for the qeldef description reader: any text compiles or names
// its fault, never a crash; and what it compiles the daemon's reader takes,
// decodes to text that compiles to the same bytes.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "DefinitionDecoder.h"
#include "DefinitionSource.h"
#include "DefinitionWriter.h"
#include "MemoryFile.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    try {
        bytes = DefinitionWriter::write(DefinitionSource::compile(text, "fuzz.qeldef"));
    } catch (const std::runtime_error&) {
        // A fault of the text, or a model the format cannot hold.
        return 0;
    }
    const fuzz::MemoryFile file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!file.isValid()) {
        return 0;
    }
    // No error is allowed from here on: the compiler's own output must read
    // back and compile again.
    const std::string decoded = DefinitionDecoder::decode(file.path());
    const std::string again =
        DefinitionWriter::write(DefinitionSource::compile(decoded, "decoded.qeldef"));
    if (again != bytes) {
        __builtin_trap();
    }
    return 0;
}
