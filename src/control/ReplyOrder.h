#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "Mutex.h"

namespace qel {

class ReplySocket;

// The answers to the tagged lines of one datagram, sent in the order of
// the lines however their outcomes come: one answered at once waits for
// the answers of the lines before it, which may wait for a move.
class ReplyOrder {
public:
    ReplyOrder(std::shared_ptr<const ReplySocket> socket, const sockaddr_in& sender);

    // The place of the next tagged line.
    std::size_t next() { return count_++; }

    // The answer of the line at that place, once; sent as soon as those
    // before it are. From any thread.
    void deliver(std::size_t place, std::string text) EXCLUDES(mutex_);

private:
    const std::shared_ptr<const ReplySocket> socket_;
    const sockaddr_in sender_;
    std::size_t count_ = 0;  // the listener's, while it reads the datagram
    Mutex mutex_;            // held over the sends: nothing else is taken under it
    std::size_t sent_ GUARDED_BY(mutex_) = 0;
    std::map<std::size_t, std::string> held_ GUARDED_BY(mutex_);
};

}  // namespace qel
