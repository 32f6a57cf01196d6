// Fuzz target for the datagram line splitter: any datagram, cut to what the
// control channel receives, keeps only its whole lines (a cut one is never
// taken for a command), which split into lines that hold no line feed and,
// joined back, give the kept text again (less a line feed at its very end);
// each line then reads as a command, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "ControlChannelListener.h"
#include "DatagramLines.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A longer datagram arrives cut to the receive buffer.
    const std::size_t received =
        size < ControlChannelListener::maxDatagram ? size : ControlChannelListener::maxDatagram;
    const std::string buffer(reinterpret_cast<const char*>(data), received);
    const std::string datagram = DatagramLines::wholeLines(buffer, size);
    // All of it when nothing was cut; else everything up to the buffer's
    // last line feed, and nothing from the cut line on.
    if (size <= received ? datagram != buffer
                         : (buffer.compare(0, datagram.size(), datagram) != 0 ||
                            (!datagram.empty() && datagram.back() != '\n') ||
                            buffer.find('\n', datagram.size()) != std::string::npos)) {
        __builtin_trap();
    }
    const std::vector<std::string> lines = DatagramLines::split(datagram);

    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find('\n') != std::string::npos) {
            __builtin_trap();
        }
        joined += (i == 0 ? "" : "\n") + lines[i];
    }
    std::string expected = datagram;
    if (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    // An empty datagram holds no line; "\n" one empty line.
    if (joined != expected || (datagram.empty() != lines.empty())) {
        __builtin_trap();
    }
    for (const std::string& line : lines) {
        const Command command(line);
        if (command.name().find_first_of("\r\n") != std::string::npos) {
            __builtin_trap();  // a carriage return is blank space to the parser
        }
    }
    return 0;
}
