#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// One binary definition file as its records stand, in file order. Nothing is
// checked or merged here: two records with the same name or number stay two
// records, so that damaged or odd files can be built on purpose.
struct DefinitionModel {
    struct CommandEntry {
        std::uint16_t id = 0;
        std::string name;
    };

    struct CommandRecord {
        std::uint16_t id = 0;
        std::string bytes;  // the serial template, any byte values
    };

    struct ArgumentRecord {
        std::uint16_t id = 0;
        std::uint16_t number = 1;  // 1 for the command's first argument
        std::int32_t min = 0;
        std::int32_t max = 0;
        std::uint8_t pos = 0;
        std::uint8_t len = 0;  // for 'D': low 4 bits digits before, high 4 after the point
        std::uint8_t type = 'A';
    };

    struct ProjectorModel {
        std::string name;
        std::uint32_t baudrate = 9600;
        std::uint16_t timeout = 0;
        std::uint16_t delay = 0;
        std::uint8_t bytesize = 8;
        std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even; 4 bits in the file
        std::uint8_t stopbits = 1;  // 4 bits in the file
        std::uint8_t checksum = 0;  // 1 appends a byte sum
        std::vector<CommandRecord> commands;
        std::vector<ArgumentRecord> arguments;
    };

    // Any value from 1 to 255 lets a reader of the other byte order notice;
    // 0 would read the same both ways.
    std::uint16_t endianCheck = 1;
    std::uint16_t revision = 13;
    std::int32_t compileDate = 0;
    std::vector<CommandEntry> commandList;
    std::vector<ProjectorModel> projectors;
};

}  // namespace qel
