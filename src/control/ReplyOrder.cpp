#include "ReplyOrder.h"

#include "MutexLocker.h"
#include "ReplySocket.h"

namespace qel {

ReplyOrder::ReplyOrder(std::shared_ptr<const ReplySocket> socket, const sockaddr_in& sender)
    : socket_(std::move(socket)), sender_(sender) {}

void ReplyOrder::deliver(std::size_t place, std::string text) {
    MutexLocker lock(mutex_);
    if (place != sent_) {
        held_.emplace(place, std::move(text));
        return;
    }
    socket_->send(sender_, text);
    ++sent_;
    for (auto it = held_.begin(); it != held_.end() && it->first == sent_; it = held_.erase(it)) {
        socket_->send(sender_, it->second);
        ++sent_;
    }
}

}  // namespace qel
