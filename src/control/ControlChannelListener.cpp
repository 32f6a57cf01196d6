#include "ControlChannelListener.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "Command.h"
#include "CommandQueue.h"
#include "Console.h"
#include "Logger.h"
#include "Status.h"
#include "StringUtil.h"

namespace qel {

ControlChannelListener::ControlChannelListener(const std::string& interface,
                                               std::shared_ptr<CommandQueue> commandQueue)
    : Listener(interface), commandQueue_(std::move(commandQueue)), number_(descriptor()) {}

ControlChannelListener::~ControlChannelListener() {
    close();
}

std::string ControlChannelListener::tag() const {
    return "[CTRLCHAN|#" + std::to_string(number_) + "]";
}

void ControlChannelListener::close() {
    running_ = false;
    if (descriptor() >= 0) {
        // A blocked receive returns at once on a socket that is shut down.
        ::shutdown(descriptor(), SHUT_RDWR);
    }
    join();
    Listener::close();
}

void ControlChannelListener::run() {
    Console::line(tag() + " start, waiting for commands");
    std::vector<char> buffer(maxDatagram);
    int failures = 0;
    while (running_) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = ::recvfrom(descriptor(), buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (!running_) {
            break;
        }
        if (received < 0) {
            // Retried, never taken for a datagram; a lasting fault is not
            // allowed to spin.
            if (errno != EINTR && ++failures > 3) {
                sleepMs(100);
            }
            continue;
        }
        failures = 0;
        handleDatagram(std::string(buffer.data(), static_cast<std::size_t>(received)), sender);
    }
    Console::line(tag() + " stop.");
}

void ControlChannelListener::handleDatagram(const std::string& text, const sockaddr_in& sender) {
    const std::string source = "src=" + addressText(sender);
    std::size_t from = 0;
    while (from < text.size() && running_) {
        auto end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(from, end - from);
        from = end + 1;

        const auto command = std::make_shared<const Command>(line);
        if (!command->isValid()) {
            Logger::echo(tag() + " ", source + " unknown command (\"" + line + "\")");
        } else if (command->is("STATUS")) {
            send(sender, Status::reply());
        } else if (command->is("CLEARFLAGS")) {
            Status::clearFlags();
        } else {
            Logger::log(source + " cmd=" + command->text(), true);
            commandQueue_->push(command);
            if (command->is("QUIT") || command->is("RESTART")) {
                running_ = false;
            }
        }
    }
}

}  // namespace qel
