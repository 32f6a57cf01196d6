#include "ControlChannelListener.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "Command.h"
#include "CommandQueue.h"
#include "Console.h"
#include "DatagramLines.h"
#include "Logger.h"
#include "RetryOnInterrupt.h"
#include "SenderAllowList.h"
#include "Status.h"
#include "StringUtil.h"

namespace qel {

ControlChannelListener::ControlChannelListener(const std::string& interface,
                                               CommandQueue& commandQueue, Status& status,
                                               const SenderAllowList& allowList, Logger& log)
    : Listener(interface, log),
      commandQueue_(commandQueue),
      status_(status),
      allowList_(allowList),
      log_(log),
      number_(descriptor()) {}

ControlChannelListener::~ControlChannelListener() {
    close();
}

void ControlChannelListener::start() {
    thread_.start("qel-listen#" + std::to_string(number_), [this] { run(); });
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
    thread_.join();
    Listener::close();
}

void ControlChannelListener::run() {
    Console::line(tag() + " start, waiting for commands");
    std::vector<char> buffer(maxDatagram);
    int failures = 0;
    while (running_) {
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t received = retryOnInterrupt([&] {
            return ::recvfrom(descriptor(), buffer.data(), buffer.size(), 0,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
        });
        if (!running_) {
            break;
        }
        if (received < 0) {
            // Retried, never taken for a datagram; a lasting fault is not
            // allowed to spin.
            if (++failures > 3) {
                sleepMs(100);
            }
            continue;
        }
        failures = 0;
        handleDatagram(std::string(buffer.data(), static_cast<std::size_t>(received)), sender);
    }
    Console::line(tag() + " stop.");
}

bool ControlChannelListener::admits(const sockaddr_in& sender) {
    const std::uint32_t address = sender.sin_addr.s_addr;
    if (allowList_.allows(address)) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // Spoofed senders must not grow the table without end: the entries of
    // the past period go first, and when the table is still full a refusal
    // goes unlogged.
    constexpr std::size_t maxRemembered = 1024;
    if (refusedLogged_.size() >= maxRemembered && refusedLogged_.count(address) == 0) {
        for (auto it = refusedLogged_.begin(); it != refusedLogged_.end();) {
            it = now - it->second >= refusedLogPeriod ? refusedLogged_.erase(it) : std::next(it);
        }
        if (refusedLogged_.size() >= maxRemembered) {
            return false;
        }
    }
    const auto last = refusedLogged_.find(address);
    if (last == refusedLogged_.end() || now - last->second >= refusedLogPeriod) {
        refusedLogged_[address] = now;
        log_.echo(tag() + " ", "src=" + addressText(sender) +
                                   " not in controlchannel.allow, its datagrams are dropped");
    }
    return false;
}

void ControlChannelListener::handleDatagram(const std::string& text, const sockaddr_in& sender) {
    if (!admits(sender)) {
        return;
    }
    const std::string source = "src=" + addressText(sender);
    int replies = 0;
    int ignoredStatus = 0;
    int unknown = 0;
    for (const std::string& line : DatagramLines::split(text)) {
        if (!running_) {
            break;
        }
        Command command(line);
        if (!command.isValid()) {
            if (++unknown <= maxUnknownLogged) {
                log_.echo(tag() + " ",
                          source + " unknown command (\"" + StringUtil::escape(line) + "\")");
            }
        } else if (command.info().performer == Performer::channel) {
            switch (command.id()) {
                case CommandId::status:
                    if (replies < maxStatusReplies) {
                        ++replies;
                        send(sender, status_.reply());
                    } else {
                        ++ignoredStatus;
                    }
                    break;
                case CommandId::clearFlags:
                    status_.clearFlags();
                    break;
                default:
                    break;
            }
        } else {
            // The line takes its place in the log before the push, so that
            // the log shows the command received before anything the queue
            // thread reports of it; it is written after the push, so that
            // the queue thread can start on it meanwhile.
            const bool endsReceiving = command.info().endsReceiving;
            const std::string received = source + " cmd=" + command.text();
            Logger::Place place(log_);
            const bool queued = commandQueue_.push(std::move(command));
            place.write("", received, true);
            // A stop command dropped by a full queue leaves this listener
            // receiving, so that it can be sent again.
            if (queued && endsReceiving) {
                running_ = false;
            }
        }
    }
    if (unknown > maxUnknownLogged) {
        log_.echo(tag() + " ", source + " " + std::to_string(unknown - maxUnknownLogged) +
                                   " more unknown commands in this datagram, not logged");
    }
    if (ignoredStatus > 0) {
        log_.echo(tag() + " ", source + " " + std::to_string(ignoredStatus) +
                                   " STATUS lines ignored, at most " +
                                   std::to_string(maxStatusReplies) + " replies per datagram");
    }
}

}  // namespace qel
