#include "ProjectorDefinitionFile.h"

#include <sys/stat.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "ByteReader.h"
#include "Console.h"
#include "StringUtil.h"

namespace qel {

namespace {

constexpr std::size_t fixedPartSize = 14;

}  // namespace

const std::string& ProjectorDefinitionFile::magic() {
    static const std::string bytes("\x77\x81\x6a\xcd\xcc\xdf", 6);
    return bytes;
}

ProjectorDefinitionFile::ProjectorDefinitionFile(const std::string& path) : path_(path) {
    // A FIFO without a writer would hang the open, a device feed it forever.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw std::runtime_error("projector definition file " + path + " is not a regular file");
    }
    stream_.open(path, std::ios::binary);
    if (!stream_) {
        throw std::runtime_error("projector definition file " + path + " not found");
    }
    std::string head(headerSize, '\0');
    stream_.read(head.data(), static_cast<std::streamsize>(headerSize));
    if (static_cast<std::size_t>(stream_.gcount()) < headerSize ||
        head.compare(0, magic().size(), magic()) != 0) {
        throw std::runtime_error(
            "insufficient mana (wrong or missing magic in projector definition file)");
    }
    ByteReader fields(head);
    header_.magic = fields.bytes(6);
    header_.endianCheck = fields.u16();
    header_.revision = fields.u16();
    header_.compileDate = fields.i32();
    header_.commandListLength = fields.u16();
    header_.commandCount = fields.u16();
    header_.projectorListLength = fields.u16();
    header_.projectorCount = fields.u16();
    if (header_.endianCheck > 255) {
        throw std::runtime_error("wrong endianness in projector definition file");
    }
    if (header_.revision != revisionExpected) {
        throw std::runtime_error("projector definition file has wrong revision");
    }
    readCommandList(readExactly(header_.commandListLength, "command list"));
    readProjectorList(readExactly(header_.projectorListLength, "projector list"));
}

std::string ProjectorDefinitionFile::readExactly(std::size_t count, const std::string& what) {
    std::string bytes(count, '\0');
    stream_.read(bytes.data(), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::size_t>(stream_.gcount());
    if (got < count) {
        throw std::runtime_error("projector definition file " + path_ + " is damaged: the " + what +
                                 " of " + std::to_string(count) + " bytes ends after " +
                                 std::to_string(got) + " bytes at the end of the file");
    }
    return bytes;
}

void ProjectorDefinitionFile::readCommandList(const std::string& bytes) {
    ByteReader list(bytes);
    for (unsigned i = 0; i < header_.commandCount; ++i) {
        try {
            const unsigned id = list.u16();
            const std::size_t length = list.u8();
            commandList_[id] = list.bytes(length);
        } catch (const ByteReader::Overrun&) {
            throw std::runtime_error(
                "projector definition file " + path_ + " is damaged: command list record " +
                std::to_string(i + 1) + " of " + std::to_string(header_.commandCount) +
                " overruns the list's " + std::to_string(bytes.size()) + " bytes");
        }
    }
}

void ProjectorDefinitionFile::readProjectorList(const std::string& bytes) {
    ByteReader list(bytes);
    for (unsigned i = 0; i < header_.projectorCount; ++i) {
        try {
            ProjectorEntry entry;
            entry.offset = list.u16();
            entry.length = list.u16();
            const std::size_t length = list.u8();
            projectorList_[list.bytes(length)] = entry;
        } catch (const ByteReader::Overrun&) {
            throw std::runtime_error(
                "projector definition file " + path_ + " is damaged: projector list record " +
                std::to_string(i + 1) + " of " + std::to_string(header_.projectorCount) +
                " overruns the list's " + std::to_string(bytes.size()) + " bytes");
        }
    }
}

bool ProjectorDefinitionFile::build(const std::string& name) {
    const auto found = projectorList_.find(name);
    if (found == projectorList_.end()) {
        return false;
    }
    const ProjectorEntry entry = found->second;
    const std::string where = "the record of projector " + name + " (offset " +
                              std::to_string(entry.offset) + ", " + std::to_string(entry.length) +
                              " bytes)";
    const auto damaged = [&](const std::string& what) {
        return std::runtime_error("projector definition file " + path_ + " is damaged: " + what);
    };

    stream_.clear();
    stream_.seekg(entry.offset);
    std::string record(entry.length, '\0');
    stream_.read(record.data(), static_cast<std::streamsize>(entry.length));
    if (!stream_ || static_cast<std::size_t>(stream_.gcount()) < entry.length) {
        throw damaged(where + " lies outside the file");
    }
    if (record.size() < fixedPartSize) {
        throw damaged(where + " is shorter than its " + std::to_string(fixedPartSize) +
                      "-byte fixed part");
    }

    ByteReader fields(record);
    const auto baudrate = static_cast<int>(fields.u32());
    const int timeout = fields.u16();
    const int delay = fields.u16();
    const unsigned commandCount = fields.u16();
    const unsigned argumentCount = fields.u8();
    const int bytesize = fields.u8();
    const int parityAndStopbits = fields.u8();
    const int checksum = fields.u8();

    // Decoded into locals first: a damaged record changes nothing.
    std::vector<std::pair<unsigned, std::string>> templates;
    for (unsigned i = 0; i < commandCount; ++i) {
        try {
            const unsigned id = fields.u16();
            const std::size_t length = fields.u8();
            templates.emplace_back(id, fields.bytes(length));
        } catch (const ByteReader::Overrun&) {
            throw damaged("command record " + std::to_string(i + 1) + " of " +
                          std::to_string(commandCount) + " overruns " + where);
        }
    }
    std::vector<std::tuple<unsigned, int, Projector::Argument>> argumentRecords;
    for (unsigned i = 0; i < argumentCount; ++i) {
        try {
            const unsigned id = fields.u16();
            const int number = fields.u16();
            Projector::Argument argument;
            argument.min = fields.i32();
            argument.max = fields.i32();
            argument.pos = fields.u8();
            argument.len = fields.u8();
            argument.type = fields.u8();
            argumentRecords.emplace_back(id, number, argument);
        } catch (const ByteReader::Overrun&) {
            throw damaged("argument record " + std::to_string(i + 1) + " of " +
                          std::to_string(argumentCount) + " overruns " + where);
        }
    }

    // A number the command list lacks joins it with the empty name, which
    // no valid command has.
    Projector::CommandTable commands;
    for (const auto& [id, pattern] : templates) {
        commands[commandList_[id]] = pattern;
    }
    Projector::ArgumentTable arguments;
    for (const auto& [id, number, argument] : argumentRecords) {
        arguments[commandList_[id]][number] = argument;
    }

    LineSettings line;
    line.baudrate = baudrate;
    line.bytesize = bytesize;
    line.parity = parityAndStopbits & 0x0f;
    line.stopbits = parityAndStopbits >> 4;
    line.timeout = timeout;
    line.delay = delay;
    projectorCache_.emplace(
        name, Projector(name, std::move(commands), std::move(arguments), checksum, line));
    return true;
}

std::unique_ptr<Projector> ProjectorDefinitionFile::getProjector(const std::string& name) {
    if (projectorCache_.count(name) == 0 && !build(name)) {
        return nullptr;
    }
    return std::make_unique<Projector>(projectorCache_.at(name));
}

void ProjectorDefinitionFile::dump() {
    Console::line("[HEADER]");
    Console::line("                  magic: " + StringUtil::hexList(header_.magic));
    Console::line("endiancheck 8bit random: " + std::to_string(header_.endianCheck));
    Console::line("               revision: " + std::to_string(header_.revision));
    Console::line("           compile date: " + std::to_string(header_.compileDate));
    Console::line("        cmd list length: " + std::to_string(header_.commandListLength));
    Console::line("                 # cmds: " + std::to_string(header_.commandCount));
    Console::line("  projector list length: " + std::to_string(header_.projectorListLength));
    Console::line("           # projectors: " + std::to_string(header_.projectorCount));

    Console::line("");
    Console::line("[COMMAND LIST]");
    for (const auto& [id, name] : commandList_) {
        std::ostringstream line;
        line << "  id: " << std::setw(2) << std::setfill('0') << id << "  cmd string: " << name;
        Console::line(line.str());
    }

    Console::line("");
    Console::line("[PROJECTOR LIST]");
    std::map<std::string, std::string> damage;
    for (const auto& [name, entry] : projectorList_) {
        Console::line("  name: " + name + "  offset: " + std::to_string(entry.offset) +
                      " length: " + std::to_string(entry.length));
        try {
            if (projectorCache_.count(name) == 0) {
                build(name);
            }
        } catch (const std::exception& error) {
            damage[name] = error.what();
        }
    }

    for (const auto& entry : projectorList_) {
        const std::string& name = entry.first;
        Console::line("");
        Console::line("[PROJECTOR: " + name + "]");
        if (damage.count(name) > 0) {
            Console::line("  " + damage[name]);
            continue;
        }
        projectorCache_.at(name).line().dump();
        projectorCache_.at(name).dump();
    }
}

}  // namespace qel
