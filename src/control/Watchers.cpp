#include "Watchers.h"

#include <arpa/inet.h>

#include <algorithm>

#include "Command.h"
#include "MutexLocker.h"
#include "ReplySocket.h"
#include "SenderAllowList.h"
#include "Status.h"

namespace qel {

namespace {

// "address:port".
std::string endpointText(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

}  // namespace

Watchers::Watchers(const Status& status) : status_(status) {}

Watchers::~Watchers() {
    stop();
}

void Watchers::start() {
    {
        MutexLocker lock(mutex_);
        running_ = true;
    }
    thread_.start("qel-watch", [this] { run(); });
}

void Watchers::stop() {
    {
        MutexLocker lock(mutex_);
        running_ = false;
    }
    wake_.notifyOne();
    thread_.join();
}

int Watchers::lease(const Command& watch, std::string& refusal) {
    refusal = watch.malformedArgument(1);
    if (!refusal.empty()) {
        refusal = "refused command " + watch.text() + ": " + refusal;
        return 0;
    }
    if (watch.arguments().empty()) {
        return defaultLease;
    }
    const int seconds = std::stoi(watch.arguments().front());
    refusal = watch.rangeFault(seconds);
    if (!refusal.empty()) {
        refusal.erase(0, 2);  // without its "- "
        return 0;
    }
    return seconds;
}

bool Watchers::same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void Watchers::expire(Clock::time_point now) {
    watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                   [&](const Watcher& w) { return w.leaseEnd <= now; }),
                    watchers_.end());
    active_ = !watchers_.empty();
}

void Watchers::watch(const std::shared_ptr<const ReplySocket>& socket, const sockaddr_in& sender,
                     int seconds) {
    const std::string line = status_.reply();
    const auto now = Clock::now();
    {
        MutexLocker lock(mutex_);
        expire(now);
        Watcher& watcher = add(socket, sender);
        watcher.leaseEnd = now + std::chrono::seconds(seconds);
        watcher.lastSent = now;
        watcher.sentLine = line;
        active_ = true;
        // A change between the line and now was not seen: the thread looks.
        changed_ = true;
    }
    wake_.notifyOne();
    if (!socket->send(sender, line)) {
        drop(sender);
    }
}

Watchers::Watcher& Watchers::add(const std::shared_ptr<const ReplySocket>& socket,
                                 const sockaddr_in& sender) {
    auto it = std::find_if(watchers_.begin(), watchers_.end(),
                           [&](const Watcher& w) { return same(w.address, sender); });
    if (it == watchers_.end()) {
        if (watchers_.size() >= maxWatchers) {
            watchers_.erase(std::min_element(
                watchers_.begin(), watchers_.end(),
                [](const Watcher& a, const Watcher& b) { return a.leaseEnd < b.leaseEnd; }));
        }
        watchers_.push_back(Watcher{socket, sender, {}, {}, {}});
        it = watchers_.end() - 1;
    }
    it->socket = socket;
    return *it;
}

std::vector<Watchers::Kept> Watchers::keep() const {
    std::vector<Kept> kept;
    MutexLocker lock(mutex_);
    const auto now = Clock::now();
    for (const Watcher& watcher : watchers_) {
        if (watcher.leaseEnd > now) {
            kept.push_back(Kept{watcher.address, watcher.socket->local(), watcher.leaseEnd});
        }
    }
    return kept;
}

std::vector<std::string> Watchers::adopt(
    const std::vector<Kept>& kept, const std::vector<std::shared_ptr<const ReplySocket>>& sockets,
    const SenderAllowList& allowList) {
    std::vector<std::string> dropped;
    MutexLocker lock(mutex_);
    for (const Kept& former : kept) {
        const std::string who = "watcher " + endpointText(former.address) + " dropped: ";
        if (!allowList.allows(former.address.sin_addr.s_addr)) {
            dropped.push_back(who + "not in controlchannel.allow");
            continue;
        }
        const auto socket = std::find_if(sockets.begin(), sockets.end(), [&](const auto& s) {
            return same(s->local(), former.local);
        });
        if (socket == sockets.end()) {
            dropped.push_back(who + "interface " + endpointText(former.local) + " gone");
            continue;
        }
        Watcher& watcher = add(*socket, former.address);
        watcher.leaseEnd = former.leaseEnd;
        watcher.lastSent = {};
        watcher.sentLine.clear();  // the thread's first look sends the line
    }
    expire(Clock::now());
    if (active_) {
        changed_ = true;
    }
    return dropped;
}

void Watchers::unwatch(const sockaddr_in& sender) {
    drop(sender);
}

void Watchers::drop(const sockaddr_in& address) {
    MutexLocker lock(mutex_);
    watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                   [&](const Watcher& w) { return same(w.address, address); }),
                    watchers_.end());
    active_ = !watchers_.empty();
}

void Watchers::statusChanged() {
    if (!active_) {
        return;
    }
    {
        MutexLocker lock(mutex_);
        changed_ = true;
    }
    wake_.notifyOne();  // the thread is the only waiter
}

std::size_t Watchers::count() const {
    MutexLocker lock(mutex_);
    const auto now = Clock::now();
    return static_cast<std::size_t>(std::count_if(
        watchers_.begin(), watchers_.end(), [&](const Watcher& w) { return w.leaseEnd > now; }));
}

void Watchers::run() {
    struct Push {
        std::shared_ptr<const ReplySocket> socket;
        sockaddr_in address;
    };
    std::vector<Push> pushes;
    for (;;) {
        {
            MutexLocker lock(mutex_);
            const auto ready = [this]() REQUIRES(mutex_) { return changed_ || !running_; };
            while (!ready()) {
                if (!due_) {
                    wake_.wait(mutex_, ready);
                } else if (!wake_.waitUntil(mutex_, *due_, ready)) {
                    break;  // a held-back line is due
                }
            }
            if (!running_) {
                return;
            }
            changed_ = false;
            due_.reset();
        }
        const std::string line = status_.reply();
        pushes.clear();
        {
            MutexLocker lock(mutex_);
            const auto now = Clock::now();
            expire(now);
            for (Watcher& watcher : watchers_) {
                if (watcher.sentLine == line) {
                    continue;
                }
                const auto next = watcher.lastSent + minInterval;
                if (next > now) {
                    due_ = due_ ? std::min(*due_, next) : next;
                    continue;
                }
                watcher.sentLine = line;
                watcher.lastSent = now;
                pushes.push_back(Push{watcher.socket, watcher.address});
            }
        }
        for (const Push& push : pushes) {
            if (!push.socket->send(push.address, line)) {
                drop(push.address);
            }
        }
    }
}

}  // namespace qel
