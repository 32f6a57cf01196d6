#include "DefinitionDecoder.h"

#include <algorithm>
#include <cstdint>
#include <locale>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "ProjectorDefinitionFile.h"
#include "SourceSyntax.h"

namespace qel {

namespace {

std::string named(int value, const char* const names[], int count) {
    return value >= 0 && value < count ? names[value] : std::to_string(value);
}

void writeArgument(std::ostream& out, const std::string& command, int number,
                   const Projector::Argument& argument) {
    out << "    argument " << SourceSyntax::word(command) << ' ' << number << " type "
        << SourceSyntax::word(std::string(1, static_cast<char>(argument.type))) << " pos "
        << argument.pos << " len ";
    if (argument.type == 'D') {
        const int digits = (argument.len >> 4) & 15;
        out << (argument.len & 15) << '.' << digits << " min "
            << SourceSyntax::fixedPoint(argument.min, digits) << " max "
            << SourceSyntax::fixedPoint(argument.max, digits);
    } else {
        out << argument.len << " min " << argument.min << " max " << argument.max;
    }
    out << '\n';
}

}  // namespace

std::string DefinitionDecoder::decode(const std::string& path) {
    static const char* const parities[] = {"none", "odd", "even"};
    static const char* const checksums[] = {"none", "sum"};

    ProjectorDefinitionFile file(path);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "endiancheck " << file.header().endianCheck << '\n';
    out << "compiledate " << file.header().compileDate << '\n';

    // File order: projectors by offset, commands by number. Compiling the
    // text numbers and places them the same way again.
    std::vector<std::pair<unsigned, std::string>> projectors;
    for (const auto& [name, entry] : file.projectorList()) {
        projectors.emplace_back(entry.offset, name);
    }
    std::sort(projectors.begin(), projectors.end());

    for (const auto& entry : projectors) {
        const std::string& name = entry.second;
        const auto projector = file.getProjector(name);
        const LineSettings& line = projector->line();
        out << "\nprojector " << SourceSyntax::word(name) << '\n';
        // The reader keeps the 32-bit field in an int.
        out << "    baudrate " << static_cast<std::uint32_t>(line.baudrate) << '\n';
        out << "    bytesize " << line.bytesize << '\n';
        out << "    parity " << named(line.parity, parities, 3) << '\n';
        out << "    stopbits " << line.stopbits << '\n';
        out << "    timeout " << line.timeout << '\n';
        out << "    delay " << line.delay << '\n';
        out << "    checksum " << named(projector->checksum(), checksums, 2) << '\n';

        // Building the model may have entered numbers it lacked under the
        // empty name, so the numbers are looked up afterwards.
        std::map<std::string, unsigned> numbers;
        for (const auto& [id, command] : file.commandList()) {
            numbers.emplace(command, id);
        }
        std::vector<std::pair<unsigned, std::string>> commands;
        for (const auto& command : projector->commands()) {
            commands.emplace_back(numbers[command.first], command.first);
        }
        std::sort(commands.begin(), commands.end());

        const auto& arguments = projector->arguments();
        for (const auto& [id, command] : commands) {
            out << "    command " << SourceSyntax::word(command) << ' '
                << SourceSyntax::quote(projector->commands().at(command)) << '\n';
            const auto definitions = arguments.find(command);
            if (definitions != arguments.end()) {
                for (const auto& [number, argument] : definitions->second) {
                    writeArgument(out, command, number, argument);
                }
            }
        }
        // Argument records of a command the model has no template for.
        for (const auto& [command, definitions] : arguments) {
            if (projector->hasCommand(command)) {
                continue;
            }
            for (const auto& [number, argument] : definitions) {
                writeArgument(out, command, number, argument);
            }
        }
    }
    return out.str();
}

}  // namespace qel
