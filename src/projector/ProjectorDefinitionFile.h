#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Projector.h"

namespace qel {

// The binary projector definition file: a header, a list of command names,
// a list of projector names with the place of each model's record, and the
// records. Reads the header and both lists at once and builds a model only
// when it is asked for. Every field is decoded at its offset, little-endian,
// and nothing is read past the bytes the file holds.
class ProjectorDefinitionFile {
public:
    static constexpr std::size_t headerSize = 22;
    static constexpr int revisionExpected = 13;

    struct Header {
        std::string magic;
        std::uint16_t endianCheck = 0;
        std::uint16_t revision = 0;
        std::int32_t compileDate = 0;
        std::uint16_t commandListLength = 0;
        std::uint16_t commandCount = 0;
        std::uint16_t projectorListLength = 0;
        std::uint16_t projectorCount = 0;
    };

    struct ProjectorEntry {
        unsigned offset = 0;
        unsigned length = 0;
    };

    // The six magic bytes every definition file starts with.
    static const std::string& magic();

    // Raises std::runtime_error for a file that cannot be opened, a short
    // header or wrong magic, the wrong byte order or revision, and a command
    // or projector list that its declared lengths and counts do not fit.
    explicit ProjectorDefinitionFile(const std::string& path);
    virtual ~ProjectorDefinitionFile() = default;

    // A copy of the model, its line settings with it; empty when the name
    // is unknown. Raises std::runtime_error naming the damage when the
    // model's record does not hold what its fixed part declares.
    std::unique_ptr<Projector> getProjector(const std::string& name);

    // The whole file on standard output, every model built on the way.
    void dump();

    const Header& header() const { return header_; }
    const std::map<unsigned, std::string>& commandList() const { return commandList_; }
    const std::map<std::string, ProjectorEntry>& projectorList() const { return projectorList_; }

private:
    // Builds the model into the caches; false when the name is unknown.
    bool build(const std::string& name);
    void readCommandList(const std::string& bytes);
    void readProjectorList(const std::string& bytes);
    // Exactly count bytes from the stream's position, or a damage error.
    std::string readExactly(std::size_t count, const std::string& what);

    std::string path_;
    Header header_;
    std::ifstream stream_;
    std::map<unsigned, std::string> commandList_;
    std::map<std::string, ProjectorEntry> projectorList_;
    std::map<std::string, Projector> projectorCache_;
};

}  // namespace qel
