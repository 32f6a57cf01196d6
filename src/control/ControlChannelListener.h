#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Listener.h"
#include "Thread.h"

namespace qel {

class CommandQueue;

// The control channel on one interface: receives datagrams of command lines,
// answers "STATUS", clears the flags for "CLEARFLAGS" and queues every other
// catalogue command. Stops after queueing "QUIT" or "RESTART".
class ControlChannelListener : public Listener, public Thread {
public:
    static constexpr std::size_t maxDatagram = 2048;

    ControlChannelListener(const std::string& interface,
                           std::shared_ptr<CommandQueue> commandQueue);
    ~ControlChannelListener() override;

    void run() override;

    // Ends the receive loop, waking a receive in progress, waits for the
    // thread, then closes the socket.
    void close() override;

    // The lines of one datagram; replies go to the sender.
    void handleDatagram(const std::string& text, const sockaddr_in& sender);

private:
    std::string tag() const;

    std::shared_ptr<CommandQueue> commandQueue_;
    std::atomic<bool> running_{true};
    const int number_;  // the socket's descriptor, kept for the console tag
};

}  // namespace qel
