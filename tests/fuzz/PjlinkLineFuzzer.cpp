// Fuzz target for qel-pjlink's lines: any bytes, in segments of any size,
// cut into lines within the limit that hold no line end; each line that
// can be answered gets one answer line that ends in its carriage return
// alone, and what goes to the daemon is always a command of the table,
// never the client's bytes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "JsonValue.h"
#include "PjlinkCommands.h"
#include "PjlinkConfig.h"
#include "PjlinkLineReader.h"
#include "PjlinkRequest.h"

using namespace qel;

namespace {

const PjlinkCommands& commands() {
    static const PjlinkCommands table = [] {
        PjlinkConfig config;
        config.name = "fuzz";
        config.manufacturer = "qel";
        config.inputs = {{"11", 1}, {"31", 3}, {"3Z", 30}, {"61", 6}};
        config.search = true;
        return PjlinkCommands(config,
                              {"ON", "OFF", "PICMUTE", "PICUNMUTE", "MUTE", "UNMUTE", "AVMUTE",
                               "AVUNMUTE", "INPUT", "FREEZE", "UNFREEZE"},
                              "Fuzz");
    }();
    return table;
}

bool isAnswerLine(const std::string& line) {
    return !line.empty() && line.back() == '\r' && line.find_first_of("\r\n") == line.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t limit = 135;
    // The first byte sets the segment size, as TCP may cut the stream anywhere.
    const std::size_t segment = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const auto state = JsonValue::parse(
        R"({"version":"1.11.0","link":"offline","lastsent":{"power":{"value":"on","at":"x"},)"
        R"("input":{"value":30,"at":"x"}}})");
    std::set<std::string> sendable;
    for (const auto& row : commands().table()) {
        sendable.insert(row.command);
    }

    PjlinkLineReader reader(limit);
    for (std::size_t at = 0; at < bytes.size(); at += segment) {
        const std::string part = bytes.substr(at, segment);
        reader.append(part.data(), part.size());
        while (reader.hasLine()) {
            const PjlinkLineReader::Line line = reader.take();
            if (line.text.size() > limit || line.text.find_first_of("\r\n") != std::string::npos ||
                (line.text.empty() && !line.overlong)) {
                __builtin_trap();
            }
            const auto request = PjlinkRequest::parse(line.text);
            if (!request) {
                continue;
            }
            const PjlinkCommands::Step step = commands().step(*request);
            std::string result = step.text;
            if (step.kind == PjlinkCommands::Step::Kind::Send) {
                if (sendable.count(step.text) == 0) {
                    __builtin_trap();
                }
                result = "OK";
            } else if (step.kind == PjlinkCommands::Step::Kind::Query) {
                result = commands().fromState(*request, &*state);
            }
            if (!isAnswerLine(request->answer(result))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
