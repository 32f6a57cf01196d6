#pragma once

#include <optional>
#include <string>

#include "DaemonClient.h"

namespace qel {

// An answer to a tagged line taken apart: "@<tag> ok", "@<tag> dropped:
// <reason>", "@<tag> refused: <reason>", "@<tag> failed: <reason>", or
// "@<tag> " and the content of a reply (a status line, a JSON object).
class DaemonReply {
public:
    std::string tag;
    DaemonClient::Outcome outcome;

    // Nothing for a datagram that is no tagged answer (a pushed status line,
    // a malformed tag). One line feed (and a carriage return before it) at
    // the end of an outcome is no part of its reason; a reply's text is kept
    // as received.
    static std::optional<DaemonReply> parse(const std::string& datagram);
};

}  // namespace qel
