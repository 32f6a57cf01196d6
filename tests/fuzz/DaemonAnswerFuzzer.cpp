// Fuzz target for what the tools read from the daemon: a tagged answer, and
// the JSON of the state shown for people. Any datagram parses or gives
// nothing, never a crash; a parsed answer is the datagram's own tag and
// text, and what reads as JSON shows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "CommandTags.h"
#include "DaemonReply.h"
#include "JsonValue.h"
#include "StateView.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (const auto reply = DaemonReply::parse(input)) {
        const std::string head = "@" + reply->tag + " ";
        if (!CommandTags::valid(reply->tag) || input.compare(0, head.size(), head) != 0 ||
            input.find(reply->outcome.text, head.size()) == std::string::npos) {
            __builtin_trap();
        }
    }
    const auto json = JsonValue::parse(input);
    const auto view = StateView::readable(input);
    if (view.has_value() != (json && json->type() == JsonValue::Type::object)) {
        __builtin_trap();
    }
    return 0;
}
