#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Outcome.h"

namespace qel {

class ReplyOrder;

// The answer to one tagged line, "@<tag> ok" or "@<tag> dropped: <reason>"
// (refused, failed), sent to its sender in the order of its datagram's lines.
class TaggedReply : public Outcome::Receiver {
public:
    TaggedReply(std::shared_ptr<ReplyOrder> order, std::size_t place, std::string tag);

    void receive(const Outcome::Result& result) override;

    // The datagram's text for a result.
    static std::string text(const std::string& tag, const Outcome::Result& result);

private:
    const std::shared_ptr<ReplyOrder> order_;
    const std::size_t place_;
    const std::string tag_;
};

}  // namespace qel
