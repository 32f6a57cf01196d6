// Fuzz target for the datagram line splitter: any datagram, cut to what the
// control channel receives, keeps only its whole lines (a cut one is never
// taken for a command), which split into lines that hold no line feed and,
// joined back, give the kept text again (less a line feed at its very end);
// each line then reads as a command, never a crash. A tagged line gives
// back exactly its tag (1 to 16 of A-Z a-z 0-9 _ -) and the command after
// one blank, and a line is tagged whenever it has that form; a "WATCH"
// asks for a lease within its range, or is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "ControlChannelListener.h"
#include "DatagramLines.h"
#include "TaggedLine.h"
#include "Watchers.h"

using namespace qel;

namespace {

bool isTagCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The form, spelled out apart from the parser: "@", 1..16 tag characters, a blank.
bool hasTag(const std::string& line) {
    if (line.empty() || line[0] != '@') {
        return false;
    }
    for (std::size_t length = 1; length <= TaggedLine::maxTag && length < line.size(); ++length) {
        if (!isTagCharacter(line[length])) {
            return length > 1 && line[length] == ' ';
        }
    }
    return line.size() > TaggedLine::maxTag + 1 && line[TaggedLine::maxTag + 1] == ' ';
}

void checkTagged(const std::string& line) {
    const auto tagged = TaggedLine::parse(line);
    if (tagged.has_value() != hasTag(line)) {
        __builtin_trap();
    }
    if (!tagged) {
        return;
    }
    const std::string& tag = tagged->tag();
    if (tag.empty() || tag.size() > TaggedLine::maxTag ||
        tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
            std::string::npos ||
        "@" + tag + " " + tagged->command() != line) {
        __builtin_trap();
    }
    const Command command(tagged->command());
    if (command.is(CommandId::watch)) {
        std::string refusal;
        const int seconds = Watchers::lease(command, refusal);
        const bool inRange = seconds >= 1 && seconds <= 3600;
        if (refusal.empty() != inRange ||
            (refusal.empty() && command.arguments().empty() && seconds != Watchers::defaultLease)) {
            __builtin_trap();
        }
    }
}

}  // namespace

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
        checkTagged(line);
    }
    return 0;
}
