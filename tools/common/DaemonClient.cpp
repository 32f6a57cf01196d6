#include "DaemonClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ConditionVariable.h"
#include "DaemonReply.h"
#include "MutexLocker.h"
#include "RetryOnInterrupt.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// Up to a datagram's largest size: a STATE reply is the longest answer.
constexpr std::size_t receiveSize = 65536;

int millisecondsUntil(Clock::time_point when) {
    if (when == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// One datagram on the connected socket. A refusal that an earlier
// datagram's ICMP answer left pending is reported instead of sending, and
// cleared: this datagram has not gone out, so it is sent once more.
bool sendDatagram(int fd, const std::string& text, std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t sent =
            retryOnInterrupt([&] { return ::send(fd, text.data(), text.size(), 0); });
        if (sent == static_cast<ssize_t>(text.size())) {
            return true;
        }
        error = sent < 0 ? std::strerror(errno) : "datagram cut";
        if (!(sent < 0 && errno == ECONNREFUSED)) {
            break;
        }
    }
    return false;
}

}  // namespace

struct DaemonClient::Due {
    std::vector<std::pair<std::function<void(Outcome)>, Outcome>> finished;
    std::vector<std::string> datagrams;
    std::function<void(bool)> onAnswering;
    bool answering = true;
    bool answeringChanged = false;
};

DaemonClient::DaemonClient(const std::string& host, int port)
    : endpoint_(host + ":" + std::to_string(port)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd_.isValid() ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot reach " + endpoint_ + ": " + std::strerror(errno));
    }
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.isValid()) {
        throw std::runtime_error(std::string("no eventfd: ") + std::strerror(errno));
    }
    thread_.start("qel-client", [this] { run(); });
}

DaemonClient::~DaemonClient() {
    stop();
}

DaemonClient::Outcome DaemonClient::call(const std::string& line,
                                         std::chrono::milliseconds timeout) {
    Call call;
    call.line = line;
    return wait(std::move(call), timeout);
}

void DaemonClient::callAsync(const std::string& line, std::chrono::milliseconds timeout,
                             std::function<void(Outcome)> done) {
    Call call;
    call.line = line;
    call.done = std::move(done);
    start(std::move(call), timeout);
}

DaemonClient::Outcome DaemonClient::query(const std::string& line,
                                          std::chrono::milliseconds timeout) {
    Call call;
    call.line = line;
    call.resendEvery = resendAfter;
    call.resendsLeft = INT_MAX;
    return wait(std::move(call), timeout);
}

std::optional<std::string> DaemonClient::stateText(std::chrono::milliseconds timeout) {
    Call call;
    call.line = "STATE";
    call.resendEvery = std::max(timeout / 2, std::chrono::milliseconds(1));
    call.resendsLeft = 1;
    Outcome outcome = wait(std::move(call), timeout);
    if (outcome.kind != Kind::reply) {
        return std::nullopt;
    }
    return std::move(outcome.text);
}

void DaemonClient::send(const std::string& line) {
    std::string error;
    if (!sendDatagram(fd_.get(), line, error)) {
        throw std::runtime_error("cannot send to " + endpoint_ + ": " + error);
    }
}

DaemonClient::Outcome DaemonClient::wait(Call call, std::chrono::milliseconds timeout) {
    if (onClientThread()) {
        throw std::logic_error("DaemonClient: a callback waited for the client");
    }
    struct Waiter {
        Mutex mutex;
        ConditionVariable done;
        std::optional<Outcome> outcome;
    };
    const auto waiter = std::make_shared<Waiter>();
    call.done = [waiter](Outcome outcome) {
        MutexLocker lock(waiter->mutex);
        waiter->outcome = std::move(outcome);
        waiter->done.notifyAll();
    };
    start(std::move(call), timeout);
    MutexLocker lock(waiter->mutex);
    waiter->done.wait(waiter->mutex, [&] { return waiter->outcome.has_value(); });
    return std::move(*waiter->outcome);
}

void DaemonClient::start(Call call, std::chrono::milliseconds timeout) {
    const auto now = Clock::now();
    const std::string line = call.line;
    std::string tag;
    std::uint64_t id = 0;
    bool wakeUp = false;
    {
        MutexLocker lock(mutex_);
        if (!stopping_) {
            call.deadline = now + timeout;
            if (call.resendsLeft > 0) {
                call.resendAt = now + call.resendEvery;
            }
            tag = tags_.next();
            call.tags.push_back(tag);
            id = nextCall_++;
            wakeUp = std::min(call.deadline, call.resendAt) < wakeAt_;
            callOfTag_[tag] = id;
            calls_.emplace(id, std::move(call));
        }
    }
    if (tag.empty()) {
        // Stopped: no thread is left to deliver it.
        if (call.done) {
            call.done({Kind::noAnswer, ""});
        }
        return;
    }
    std::string error;
    if (!sendDatagram(fd_.get(), "@" + tag + " " + line, error)) {
        // It ends now, on qel-client, as a call does.
        MutexLocker lock(mutex_);
        const auto found = calls_.find(id);
        if (found != calls_.end()) {
            found->second.error = error;
            found->second.deadline = now;
            found->second.resendAt = Clock::time_point::max();
            wakeUp = true;
        }
    }
    if (wakeUp) {
        wake();
    }
}

void DaemonClient::follow(std::function<void(const std::string&)> onStatus,
                          std::function<void(bool)> onAnswering, int leaseSeconds) {
    leaseSeconds = std::clamp(leaseSeconds, 1, 3600);
    {
        MutexLocker lock(mutex_);
        if (stopping_) {
            return;
        }
        Following following;
        following.onStatus = std::move(onStatus);
        following.onAnswering = std::move(onAnswering);
        following.leaseSeconds = leaseSeconds;
        following.renewAt = Clock::now();
        if (following_) {
            following.answering = following_->answering;
        }
        following_ = std::move(following);
    }
    wake();
}

void DaemonClient::stop() {
    bool wasFollowing = false;
    {
        MutexLocker lock(mutex_);
        wasFollowing = following_.has_value();
        following_.reset();
        stopping_ = true;
    }
    if (wasFollowing) {
        std::string ignored;
        sendDatagram(fd_.get(), "UNWATCH", ignored);
    }
    wake();
    if (!onClientThread()) {
        MutexLocker lock(joining_);
        thread_.join();
    }
}

bool DaemonClient::onClientThread() const {
    return clientThread_ == std::this_thread::get_id();
}

void DaemonClient::wake() {
    const std::uint64_t one = 1;
    // A full counter wakes the thread as well as one more would.
    (void)retryOnInterrupt([&] { return ::write(wakeFd_.get(), &one, sizeof one); });
}

DaemonClient::Clock::time_point DaemonClient::collect(Clock::time_point now, Due& due) {
    auto next = Clock::time_point::max();
    for (auto it = calls_.begin(); it != calls_.end();) {
        Call& call = it->second;
        if (stopping_ || now >= call.deadline) {
            due.finished.emplace_back(
                std::move(call.done),
                Outcome{Kind::noAnswer, call.error.empty() ? lastError_ : call.error});
            for (const auto& tag : call.tags) {
                callOfTag_.erase(tag);
            }
            it = calls_.erase(it);
            continue;
        }
        if (now >= call.resendAt) {
            const std::string tag = tags_.next();
            call.tags.push_back(tag);
            callOfTag_[tag] = it->first;
            due.datagrams.push_back("@" + tag + " " + call.line);
            call.resendAt =
                --call.resendsLeft > 0 ? now + call.resendEvery : Clock::time_point::max();
        }
        next = std::min({next, call.deadline, call.resendAt});
        ++it;
    }
    if (following_ && !stopping_) {
        Following& following = *following_;
        if (!following.renewalTag.empty() && now >= following.renewalDeadline) {
            following.renewalTag.clear();
            following.renewAt = now;  // at once, until it is answered
            if (following.answering) {
                following.answering = false;
                due.onAnswering = following.onAnswering;
                due.answering = false;
                due.answeringChanged = true;
            }
        }
        if (following.renewalTag.empty() && now >= following.renewAt) {
            following.renewalTag = tags_.next();
            following.renewalDeadline = now + renewalTimeout;
            following.renewAt = now + std::chrono::milliseconds(following.leaseSeconds * 500);
            due.datagrams.push_back("@" + following.renewalTag + " WATCH " +
                                    std::to_string(following.leaseSeconds));
        }
        next = std::min(
            next, following.renewalTag.empty() ? following.renewAt : following.renewalDeadline);
    }
    return next;
}

void DaemonClient::run() {
    clientThread_ = std::this_thread::get_id();
    std::string buffer(receiveSize, '\0');
    for (;;) {
        Due due;
        bool stopping = false;
        Clock::time_point next;
        {
            MutexLocker lock(mutex_);
            next = collect(Clock::now(), due);
            wakeAt_ = next;
            stopping = stopping_;
        }
        for (const auto& datagram : due.datagrams) {
            std::string error;
            if (!sendDatagram(fd_.get(), datagram, error)) {
                MutexLocker lock(mutex_);
                lastError_ = error;
            }
        }
        if (due.answeringChanged && due.onAnswering) {
            due.onAnswering(due.answering);
        }
        for (auto& [done, outcome] : due.finished) {
            if (done) {
                done(std::move(outcome));
            }
        }
        if (stopping) {
            return;
        }

        pollfd entries[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        const int ready =
            retryOnInterrupt([&] { return ::poll(entries, 2, millisecondsUntil(next)); });
        if (ready <= 0) {
            continue;
        }
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            (void)retryOnInterrupt([&] { return ::read(wakeFd_.get(), &count, sizeof count); });
        }
        if (entries[0].revents == 0) {
            continue;
        }
        // Everything that has come, then the deadlines again.
        for (;;) {
            const ssize_t got = retryOnInterrupt(
                [&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Typically ECONNREFUSED: nothing listens on the port.
                    MutexLocker lock(mutex_);
                    lastError_ = std::strerror(errno);
                    continue;
                }
                break;
            }
            dispatch(buffer.substr(0, static_cast<std::size_t>(got)));
        }
    }
}

void DaemonClient::dispatch(const std::string& datagram) {
    const auto reply = DaemonReply::parse(datagram);
    std::function<void(Outcome)> done;
    std::function<void(const std::string&)> onStatus;
    std::function<void(bool)> onAnswering;
    {
        MutexLocker lock(mutex_);
        lastError_.clear();
        const bool pushed = !reply && !datagram.empty() && datagram[0] != '@';
        if (following_ && (reply ? reply->tag == following_->renewalTag : pushed)) {
            // The daemon answers the renewal or pushes: it has the lease.
            following_->renewalTag.clear();
            if (!following_->answering) {
                following_->answering = true;
                onAnswering = following_->onAnswering;
            }
            if (!reply) {
                onStatus = following_->onStatus;
            }
        } else if (reply) {
            const auto tagged = callOfTag_.find(reply->tag);
            if (tagged != callOfTag_.end()) {
                const auto call = calls_.find(tagged->second);
                done = std::move(call->second.done);
                for (const auto& tag : call->second.tags) {
                    callOfTag_.erase(tag);
                }
                calls_.erase(call);
            }
        }
    }
    if (onAnswering) {
        onAnswering(true);
    }
    if (onStatus) {
        onStatus(datagram);
    }
    if (done) {
        done(reply->outcome);
    }
}

const char* DaemonClient::kindName(Kind kind) {
    switch (kind) {
        case Kind::ok:
            return "ok";
        case Kind::dropped:
            return "dropped";
        case Kind::refused:
            return "refused";
        case Kind::failed:
            return "failed";
        case Kind::reply:
            return "reply";
        case Kind::noAnswer:
            break;
    }
    return "noanswer";
}

}  // namespace qel
