#include "Simulator.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "RetryOnInterrupt.h"
#include "StringUtil.h"

namespace qel {

Simulator::Simulator(SimulatedLine& line, const SimOptions& options, std::ostream& out)
    : line_(line), options_(options), out_(out), framer_(options.terminator(), options.gap()) {}

void Simulator::run(int stopFd, SignalPipe* faults) {
    for (;;) {
        std::optional<Clock::time_point> wake = framer_.deadline();
        if (!answersDue_.empty() && (!wake || answersDue_.front() < *wake)) {
            wake = answersDue_.front();
        }
        int timeout = -1;
        if (wake) {
            // Rounded up: a wake-up before the time would only poll again.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        // A stalled line is not read: what the daemon writes stays queued.
        const int line = stalled_ ? -1 : line_.master();
        pollfd entries[] = {
            {line, POLLIN, 0}, {stopFd, POLLIN, 0}, {faults ? faults->fd() : -1, POLLIN, 0}};
        if (retryOnInterrupt([&] { return ::poll(entries, 3, timeout); }) < 0) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        const auto now = Clock::now();
        if (entries[1].revents != 0) {
            flushUnfinished();
            return;
        }
        if (entries[2].revents != 0) {
            for (const int signal : faults->take()) {
                fault(signal);
            }
            continue;
        }
        if (line >= 0 && entries[0].revents != 0) {
            char buffer[4096];
            const ssize_t got =
                retryOnInterrupt([&] { return ::read(line, buffer, sizeof buffer); });
            if (got > 0) {
                for (const auto& command :
                     framer_.add(std::string(buffer, static_cast<std::size_t>(got)), now)) {
                    received(command, now);
                }
            } else if (got == 0 || errno != EAGAIN) {
                throw std::runtime_error("cannot read the line " + line_.devicePath() + ": " +
                                         (got == 0 ? "end of file" : std::strerror(errno)));
            }
        }
        if (const auto command = framer_.expire(now)) {
            received(*command, now);
        }
        while (!answersDue_.empty() && answersDue_.front() <= Clock::now()) {
            answersDue_.pop_front();
            answer();
        }
    }
}

void Simulator::flushUnfinished() {
    const std::string unfinished = framer_.flush();
    if (!unfinished.empty()) {
        report("received", unfinished);
    }
}

void Simulator::fault(int signal) {
    if (signal == SIGUSR1 && line_.isPlugged()) {
        flushUnfinished();
        answersDue_.clear();  // a projector without its cable answers nobody
        const std::string device = line_.devicePath();
        line_.unplug();
        out_ << "unplugged " << device << std::endl;
    } else if (signal == SIGUSR1) {
        line_.plugIn();
        line_.setStalled(stalled_);
        out_ << "plugged in " << line_.devicePath() << std::endl;
    } else if (signal == SIGUSR2) {
        stalled_ = !stalled_;
        line_.setStalled(stalled_);
        out_ << (stalled_ ? "stalled " : "resumed ") << line_.devicePath() << std::endl;
    }
}

void Simulator::received(const std::string& command, Clock::time_point now) {
    report("received", command);
    if (!options_.reply().empty()) {
        answersDue_.push_back(now + options_.delay());
    }
}

void Simulator::answer() {
    if (!line_.isPlugged() || stalled_) {
        return;  // a wedged line answers nothing either
    }
    const std::string& reply = options_.reply();
    const ssize_t written =
        retryOnInterrupt([&] { return ::write(line_.master(), reply.data(), reply.size()); });
    // A full input queue drops bytes, as a real port's receiver would.
    const std::size_t sent = written > 0 ? static_cast<std::size_t>(written) : 0;
    if (sent > 0) {
        report("replied", reply.substr(0, sent));
    }
    if (sent < reply.size()) {
        std::cerr << "qel-sim: " << reply.size() - sent
                  << " reply bytes dropped: nobody reads the line" << std::endl;
    }
}

void Simulator::report(const std::string& what, const std::string& bytes) {
    out_ << what << ' ' << StringUtil::escape(bytes) << ' ' << StringUtil::hexList(bytes)
         << std::endl;
}

}  // namespace qel
