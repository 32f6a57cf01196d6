#pragma once

#include <string>

#include "DefinitionSource.h"
#include "DefinitionWriter.h"
#include "TempDir.h"

namespace qel::test {

// The model P1: power and a brightness level, the smallest useful file.
inline const std::string p1Source =
    "endiancheck 42\n"
    "compiledate 1\n"
    "projector P1\n"
    "    baudrate 9600\n"
    "    bytesize 8\n"
    "    parity none\n"
    "    stopbits 1\n"
    "    timeout 1000\n"
    "    delay 100\n"
    "    checksum none\n"
    "    command ON \"PON\\r\"\n"
    "    command OFF \"POF\\r\"\n"
    "    command BRIGHTNESS \"BRT=\\r\"\n"
    "    argument BRIGHTNESS 1 type A pos 4 len 3 min 0 max 100\n";

// The compiled bytes of a source.
inline std::string compiled(const std::string& source) {
    return DefinitionWriter::write(DefinitionSource::compile(source, "test.qeldef"));
}

// A source compiled into a file of the directory; its path.
inline std::string compiledFile(const TempDir& dir, const std::string& name,
                                const std::string& source) {
    return dir.write(name, compiled(source));
}

}  // namespace qel::test
