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
#include "ReplyOrder.h"
#include "RetryOnInterrupt.h"
#include "SenderAllowList.h"
#include "StateReply.h"
#include "Status.h"
#include "StringUtil.h"
#include "TaggedLine.h"
#include "TaggedReply.h"
#include "Watchers.h"

namespace qel {

ControlChannelListener::ControlChannelListener(const std::string& interface,
                                               CommandQueue& commandQueue, Status& status,
                                               const StateReply& state, Watchers& watchers,
                                               const SenderAllowList& allowList, Logger& log)
    : Listener(interface, log),
      commandQueue_(commandQueue),
      status_(status),
      state_(state),
      watchers_(watchers),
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
        // A blocked receive returns at once on a socket that is shut down;
        // the sending side stays, for the outcomes still to come.
        ::shutdown(descriptor(), SHUT_RD);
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
    const std::vector<std::string> lines = DatagramLines::split(text);
    std::shared_ptr<ReplyOrder> order;  // made for the first tagged line
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        const std::optional<TaggedLine> tagged = TaggedLine::parse(*line);
        const std::string& commandLine = tagged ? tagged->command() : *line;
        if (tagged && !order) {
            order = std::make_shared<ReplyOrder>(replySocket(), sender);
        }
        const std::size_t place = tagged ? order->next() : 0;
        // Made once, where it is settled: one that goes unsettled reports a drop.
        const auto outcome = [&] {
            return tagged ? Outcome(std::make_shared<TaggedReply>(order, place, tagged->tag()))
                          : Outcome();
        };
        Command command(commandLine);
        if (!command.isValid()) {
            const std::string reason =
                "unknown command (\"" + StringUtil::escape(commandLine) + "\")";
            if (++unknown <= maxUnknownLogged) {
                log_.refuse(tag() + " ", source + " " + reason);
            }
            outcome().settle(Outcome::Kind::refused, reason);
        } else if (command.is(CommandId::status) || command.is(CommandId::state)) {
            if (replies < maxStatusReplies) {
                ++replies;
                const std::string reply =
                    command.is(CommandId::status) ? status_.reply() : state_.reply();
                if (tagged) {
                    order->deliver(place, "@" + tagged->tag() + " " + reply);
                } else {
                    send(sender, reply);
                }
            } else {
                ++ignoredStatus;
                outcome().settle(
                    Outcome::Kind::refused,
                    "at most " + std::to_string(maxStatusReplies) + " replies per datagram");
            }
        } else if (command.is(CommandId::watch) || command.is(CommandId::unwatch)) {
            // Asking is no change: answered while a stop waits, as the status is.
            const Outcome answer = outcome();
            std::string refusal;
            const int seconds =
                command.is(CommandId::watch) ? Watchers::lease(command, refusal) : 0;
            if (!refusal.empty()) {
                log_.refuse(tag() + " ", source + " " + refusal);
                answer.settle(Outcome::Kind::refused, refusal);
            } else {
                answer.settle(Outcome::Kind::ok);
                if (command.is(CommandId::watch)) {
                    watchers_.watch(replySocket(), sender, seconds);
                } else {
                    watchers_.unwatch(sender);
                }
            }
        } else if (command.info().performer == Performer::channel) {
            const Outcome answer = outcome();
            if (command.is(CommandId::clearFlags) &&
                !commandQueue_.dropIfStopPending(command, answer)) {
                status_.clearFlags();
                answer.settle(Outcome::Kind::ok);
            }
        } else {
            // The line takes its place in the log before the push, so that
            // the log shows the command received before anything the queue
            // thread reports of it; it is written after the push, so that
            // the queue thread can start on it meanwhile. A command dropped
            // because a stop waits gets the queue's line instead.
            const bool endsReceiving = command.info().endsReceiving;
            const CommandId id = command.id();
            const std::string receivedLine = source + " cmd=" + command.text();
            Logger::Place place(log_);
            const CommandQueue::Pushed pushed = commandQueue_.push(std::move(command), outcome());
            if (pushed != CommandQueue::Pushed::stopPending) {
                place.write("", receivedLine, true);
            }
            // The rest of the datagram is not taken: the daemon stops or
            // restarts. A stop command dropped by a full queue is not one.
            // Who asked is told; the log stays as it was without a tag.
            if (pushed == CommandQueue::Pushed::queued && endsReceiving) {
                const std::string why = id == CommandId::restart ? "restart" : "quit";
                for (++line; line != lines.end(); ++line) {
                    if (const auto rest = TaggedLine::parse(*line)) {
                        order = order ? order : std::make_shared<ReplyOrder>(replySocket(), sender);
                        order->deliver(
                            order->next(),
                            TaggedReply::text(
                                rest->tag(), {Outcome::Kind::dropped,
                                              "dropped command " + Command(rest->command()).text() +
                                                  ": " + why + " pending"}));
                    }
                }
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
