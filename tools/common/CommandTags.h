#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The tags one client puts in front of its lines ("@<tag> SHON"), so that
// each answer finds the line it belongs to. A tag is a random prefix, the
// same for the client's life, and a counter: unique within the client, and
// unlike any other client's, so that an answer meant for an earlier program
// on the same port is never taken for one of ours.
class CommandTags {
public:
    static constexpr std::size_t maxLength = 16;

    // Raises std::runtime_error when the kernel gives no random bytes.
    CommandTags();

    // A tag not handed out before by this object. Not thread-safe: the
    // caller serialises.
    std::string next();

    // Whether the text is a tag the daemon takes: 1 to maxLength characters
    // of A-Z a-z 0-9 _ -.
    static bool valid(std::string_view text);

private:
    std::string prefix_;
    std::uint64_t count_ = 0;
};

}  // namespace qel
