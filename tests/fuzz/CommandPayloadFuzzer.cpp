// Fuzz target for the reading of an MQTT command payload: any bytes are
// refused or give one command line that the daemon, tagged, takes as exactly
// one line; the result message made of it is always valid JSON.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "BridgeMessages.h"
#include "CommandPayload.h"
#include "DatagramLines.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const CommandPayload payload = CommandPayload::read(bytes);
    if (payload.accepted() == !payload.refusal.empty()) {
        __builtin_trap();
    }
    if (payload.id.size() > CommandPayload::maxId) {
        __builtin_trap();
    }
    for (const char c : payload.id) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) {
            __builtin_trap();
        }
    }
    if (payload.accepted()) {
        if (size > CommandPayload::maxBytes || !CommandPayload::isUtf8(bytes) ||
            payload.line.find_first_not_of(" \t") == std::string::npos) {
            __builtin_trap();
        }
        // What the daemon receives: one line, the same.
        const auto lines = DatagramLines::split("@t1 " + payload.line);
        if (lines.size() != 1 || lines.front() != "@t1 " + payload.line) {
            __builtin_trap();
        }
    } else if (!payload.line.empty()) {
        __builtin_trap();
    }
    const std::string* command = payload.accepted() ? &payload.line : nullptr;
    const auto result = BridgeMessages::result(command, payload.id, "refused", bytes, bytes, 0);
    if (!nlohmann::json::accept(result)) {
        __builtin_trap();
    }
    return 0;
}
