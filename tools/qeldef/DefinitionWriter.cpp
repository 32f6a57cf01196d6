/*
 * Turns a model into one string of bytes, with multi-byte numbers stored low byte first. Counts
 * and lengths are checked before they are narrowed, and one that does not fit raises an exception,
 * so no partial result is returned. The command list and the projector records are built as
 * separate strings first, because the header and the projector list state sizes and offsets that
 * are known only then.
 */
#include "DefinitionWriter.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ProjectorDefinitionFile.h"

namespace qel {

namespace {

constexpr std::size_t maxU8 = std::numeric_limits<std::uint8_t>::max();
constexpr std::size_t maxU16 = std::numeric_limits<std::uint16_t>::max();

void putU8(std::string& out, std::uint8_t value) {
    out += static_cast<char>(value);
}

void putU16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

void refuse(const std::string& what) {
    throw std::runtime_error("cannot write the definition file: " + what);
}

void checkAtMost(std::size_t value, std::size_t limit, const std::string& what) {
    if (value > limit) {
        refuse(what + " is " + std::to_string(value) + ", at most " + std::to_string(limit) +
               " fit");
    }
}

// A string with its length byte in front.
void putString(std::string& out, const std::string& bytes, const std::string& what) {
    checkAtMost(bytes.size(), maxU8, "the length of " + what);
    putU8(out, static_cast<std::uint8_t>(bytes.size()));
    out += bytes;
}

// A record has 14 fixed bytes, then 3 bytes plus the template for each command and 15 bytes for
// each argument. Nothing marks where the arguments begin, so the two counts must match the loops
// below.
std::string projectorRecord(const DefinitionModel::ProjectorModel& projector) {
    const std::string of = " of projector \"" + projector.name + "\"";
    checkAtMost(projector.commands.size(), maxU16, "the number of command records" + of);
    checkAtMost(projector.arguments.size(), maxU8, "the number of argument records" + of);
    checkAtMost(projector.parity, 15, "the parity" + of);
    checkAtMost(projector.stopbits, 15, "the stop bits" + of);

    std::string out;
    putU32(out, projector.baudrate);
    putU16(out, projector.timeout);
    putU16(out, projector.delay);
    putU16(out, static_cast<std::uint16_t>(projector.commands.size()));
    putU8(out, static_cast<std::uint8_t>(projector.arguments.size()));
    putU8(out, projector.bytesize);
    // Both values share one byte, hence their limit of 15: parity 2 with stop bits 1 gives 0x12.
    putU8(out, static_cast<std::uint8_t>(projector.parity | (projector.stopbits << 4)));
    putU8(out, projector.checksum);
    for (const auto& command : projector.commands) {
        putU16(out, command.id);
        putString(out, command.bytes, "the template of command " + std::to_string(command.id) + of);
    }
    for (const auto& argument : projector.arguments) {
        putU16(out, argument.id);
        putU16(out, argument.number);
        // The cast keeps the bits of a negative bound: -500 is stored as 0c fe ff ff.
        putU32(out, static_cast<std::uint32_t>(argument.min));
        putU32(out, static_cast<std::uint32_t>(argument.max));
        putU8(out, argument.pos);
        putU8(out, argument.len);
        putU8(out, argument.type);
    }
    // The checks on the parts do not cover their sum: 300 templates of 255 bytes pass singly but
    // take 300 * 258 = 77400 bytes.
    checkAtMost(out.size(), maxU16, "the record length" + of);
    return out;
}

}  // namespace

std::string DefinitionWriter::write(const DefinitionModel& model) {
    checkAtMost(model.commandList.size(), maxU16, "the number of command list records");
    checkAtMost(model.projectors.size(), maxU16, "the number of projectors");

    std::string commandList;
    for (const auto& entry : model.commandList) {
        putU16(commandList, entry.id);
        putString(commandList, entry.name, "the name of command " + std::to_string(entry.id));
    }
    checkAtMost(commandList.size(), maxU16, "the command list length");

    std::vector<std::string> records;
    std::size_t projectorListSize = 0;
    for (const auto& projector : model.projectors) {
        records.push_back(projectorRecord(projector));
        checkAtMost(projector.name.size(), maxU8,
                    "the length of projector name \"" + projector.name + "\"");
        // The 5 bytes are the offset, the record length and the name's length byte; names of 3 and
        // 4 bytes give 8 + 9 = 17.
        projectorListSize += 5 + projector.name.size();
    }
    checkAtMost(projectorListSize, maxU16, "the projector list length");

    std::string projectorList;
    // Offsets count from the start of the file, so headerSize must equal the length of the magic
    // plus the 16 bytes put after it.
    std::size_t offset =
        ProjectorDefinitionFile::headerSize + commandList.size() + projectorListSize;
    for (std::size_t i = 0; i < model.projectors.size(); ++i) {
        const auto& projector = model.projectors[i];
        // Only the start must fit: a last record of 2000 bytes at offset 65000 passes, but one
        // after it would start at 67000 and is refused.
        checkAtMost(offset, maxU16, "the offset of projector \"" + projector.name + "\"");
        putU16(projectorList, static_cast<std::uint16_t>(offset));
        putU16(projectorList, static_cast<std::uint16_t>(records[i].size()));
        putString(projectorList, projector.name, "a projector name");
        offset += records[i].size();
    }

    std::string out = ProjectorDefinitionFile::magic();
    putU16(out, model.endianCheck);
    putU16(out, model.revision);
    putU32(out, static_cast<std::uint32_t>(model.compileDate));
    putU16(out, static_cast<std::uint16_t>(commandList.size()));
    putU16(out, static_cast<std::uint16_t>(model.commandList.size()));
    putU16(out, static_cast<std::uint16_t>(projectorList.size()));
    putU16(out, static_cast<std::uint16_t>(model.projectors.size()));
    out += commandList;
    out += projectorList;
    for (const auto& record : records) {
        out += record;
    }
    return out;
}

}  // namespace qel
