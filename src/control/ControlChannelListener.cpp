#include "ControlChannelListener.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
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
    log_.startWriter();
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

int ControlChannelListener::receiveTimeout() {
    // Only while refusals wait to be counted in the log: an idle daemon
    // sleeps in its receive.
    const auto due = log_.refusalSummaryDue();
    if (!due) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*due - Logger::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void ControlChannelListener::run() {
    // STATUS is answered however long the log's disk takes.
    const Logger::NoWait noWait;
    Console::line(tag() + " start, waiting for commands");
    std::vector<char> buffer(maxDatagram);
    int failures = 0;
    while (running_) {
        pollfd socket{descriptor(), POLLIN, 0};
        const int ready = retryOnInterrupt([&] { return ::poll(&socket, 1, receiveTimeout()); });
        if (!running_) {
            break;
        }
        if (ready == 0) {
            log_.summariseRefusals(false);
            continue;
        }
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_TRUNC: the datagram's whole size, however much of it fits.
        const ssize_t received = ready < 0 ? -1 : retryOnInterrupt([&] {
            return ::recvfrom(descriptor(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
        });
        if (!running_) {
            break;
        }
        if (received < 0) {
            // Retried, never taken for a datagram; a lasting fault (or a
            // socket that keeps saying it is ready with nothing to take) is
            // not allowed to spin.
            if (++failures > 3) {
                sleepMs(100);
            }
            continue;
        }
        failures = 0;
        const auto size = static_cast<std::size_t>(received);
        handleDatagram(std::string(buffer.data(), std::min(size, buffer.size())), sender, size);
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
    // the past period go first; a sender the table still has no room for
    // is not remembered, and the log's own limit holds its lines.
    constexpr std::size_t maxRemembered = 1024;
    bool remember = true;
    if (refusedLogged_.size() >= maxRemembered && refusedLogged_.count(address) == 0) {
        for (auto it = refusedLogged_.begin(); it != refusedLogged_.end();) {
            it = now - it->second >= refusedLogPeriod ? refusedLogged_.erase(it) : std::next(it);
        }
        remember = refusedLogged_.size() < maxRemembered;
    }
    if (remember) {
        const auto last = refusedLogged_.find(address);
        if (last != refusedLogged_.end() && now - last->second < refusedLogPeriod) {
            return false;
        }
        refusedLogged_[address] = now;
    }
    log_.refuse(tag() + " ", "src=" + addressText(sender) +
                                 " not in controlchannel.allow, its datagrams are dropped");
    return false;
}

void ControlChannelListener::handleDatagram(const std::string& received, const sockaddr_in& sender,
                                            std::size_t size) {
    if (!admits(sender)) {
        return;
    }
    const std::string source = "src=" + addressText(sender);
    // A line the receive cut would be carried out as another command
    // ("BRIGHTNESS 100" as "BRIGHTNESS 1"): only whole lines are.
    const std::string text = DatagramLines::wholeLines(received, size);
    if (text.size() < size) {
        log_.refuse(tag() + " ", source + " datagram of " + std::to_string(size) + " bytes, over " +
                                     std::to_string(maxDatagram) + ": its lines from byte " +
                                     std::to_string(text.size() + 1) + " on dropped");
    }
    int replies = 0;
    int ignoredStatus = 0;
    int unknown = 0;
    for (const std::string& line : DatagramLines::split(text)) {
        Command command(line);
        if (!command.isValid()) {
            if (++unknown <= maxUnknownLogged) {
                log_.refuse(tag() + " ",
                            source + " unknown command (\"" + StringUtil::escape(line) + "\")");
            }
        } else if (command.is(CommandId::status)) {
            if (replies < maxStatusReplies) {
                ++replies;
                send(sender, status_.reply());
            } else {
                ++ignoredStatus;
            }
        } else if (command.info().performer == Performer::channel) {
            if (command.is(CommandId::clearFlags) && !commandQueue_.dropIfStopPending(command)) {
                status_.clearFlags();
            }
        } else {
            // The line takes its place in the log before the push, so that
            // the log shows the command received before anything the queue
            // thread reports of it; it is written after the push, so that
            // the queue thread can start on it meanwhile. A command dropped
            // because a stop waits gets the queue's line instead.
            const bool endsReceiving = command.info().endsReceiving;
            const std::string receivedLine = source + " cmd=" + command.text();
            Logger::Place place(log_);
            const CommandQueue::Pushed pushed = commandQueue_.push(std::move(command));
            if (pushed != CommandQueue::Pushed::stopPending) {
                place.write("", receivedLine, true);
            }
            // The rest of the datagram is not taken: the daemon stops or
            // restarts. A stop command dropped by a full queue is not one.
            if (pushed == CommandQueue::Pushed::queued && endsReceiving) {
                break;
            }
        }
    }
    if (unknown > maxUnknownLogged) {
        log_.refuse(tag() + " ", source + " " + std::to_string(unknown - maxUnknownLogged) +
                                     " more unknown commands in this datagram, not logged");
    }
    if (ignoredStatus > 0) {
        log_.refuse(tag() + " ", source + " " + std::to_string(ignoredStatus) +
                                     " STATUS lines ignored, at most " +
                                     std::to_string(maxStatusReplies) + " replies per datagram");
    }
}

}  // namespace qel
