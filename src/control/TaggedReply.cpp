#include "TaggedReply.h"

#include "ReplyOrder.h"

namespace qel {

TaggedReply::TaggedReply(std::shared_ptr<ReplyOrder> order, std::size_t place, std::string tag)
    : order_(std::move(order)), place_(place), tag_(std::move(tag)) {}

void TaggedReply::receive(const Outcome::Result& result) {
    order_->deliver(place_, text(tag_, result));
}

std::string TaggedReply::text(const std::string& tag, const Outcome::Result& result) {
    std::string reply = "@" + tag + " " + Outcome::name(result.kind);
    if (result.kind != Outcome::Kind::ok) {
        reply += ": " + result.reason;
    }
    return reply;
}

}  // namespace qel
