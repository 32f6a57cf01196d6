#include "PjlinkServer.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Console.h"
#include "DaemonResults.h"
#include "JsonValue.h"
#include "Md5.h"
#include "RandomBytes.h"

namespace qel {

namespace {

// epoll's keys below the first session's.
constexpr std::uint64_t listenerKey = 1;
constexpr std::uint64_t searchKey = 2;
constexpr std::uint64_t resultsKey = 3;
constexpr std::uint64_t stopKey = 4;

// Complete lines a session may hold before its socket is read no more: a
// client that sends faster than it reads its answers waits in TCP.
constexpr std::size_t maxReadyLines = 4;
// Answer bytes a client that reads nothing may leave unread.
constexpr std::size_t maxUnread = 4096;

void add(int epoll, int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    }
}

// Compares without stopping at the first difference, so that the time
// tells nothing about the expected digest.
bool sameDigest(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

PjlinkCommands::Outcome outcomeOf(DaemonClient::Kind kind) {
    switch (kind) {
        case DaemonClient::Kind::ok:
            return PjlinkCommands::Outcome::Ok;
        case DaemonClient::Kind::dropped:
            return PjlinkCommands::Outcome::Dropped;
        case DaemonClient::Kind::refused:
            return PjlinkCommands::Outcome::Refused;
        case DaemonClient::Kind::failed:
            return PjlinkCommands::Outcome::Failed;
        case DaemonClient::Kind::reply:
        case DaemonClient::Kind::noAnswer:
            break;
    }
    return PjlinkCommands::Outcome::NoAnswer;
}

std::string kindWord(DaemonClient::Kind kind) {
    switch (kind) {
        case DaemonClient::Kind::ok:
            return "ok";
        case DaemonClient::Kind::dropped:
            return "dropped";
        case DaemonClient::Kind::refused:
            return "refused";
        case DaemonClient::Kind::failed:
            return "failed";
        case DaemonClient::Kind::reply:
            return "reply";
        case DaemonClient::Kind::noAnswer:
            break;
    }
    return "no answer";
}

}  // namespace

PjlinkServer::PjlinkServer(const PjlinkConfig& config, PjlinkCommands commands,
                           DaemonClient& daemon)
    : config_(config),
      commands_(std::move(commands)),
      daemon_(daemon),
      results_(std::make_shared<DaemonResults>()),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    if (!epoll_.isValid() || !listener_.isValid()) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, config_.listenAddress.c_str(), &local.sin_addr);
    local.sin_port = htons(static_cast<std::uint16_t>(config_.listenPort));
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
        throw std::runtime_error("cannot listen on " + config_.listenAddress + ":" +
                                 std::to_string(config_.listenPort) + ": " + std::strerror(errno));
    }
    socklen_t length = sizeof local;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    add(epoll_.get(), listener_.get(), listenerKey, EPOLLIN);
    add(epoll_.get(), results_->fd(), resultsKey, EPOLLIN);
    if (config_.search) {
        search_ = std::make_unique<PjlinkSearch>(local.sin_addr, port_);
        add(epoll_.get(), search_->fd(), searchKey, EPOLLIN);
    }
}

PjlinkServer::~PjlinkServer() = default;

void PjlinkServer::run(int stopFd) {
    add(epoll_.get(), stopFd, stopKey, EPOLLIN);
    if (search_) {
        search_->announce();
    }
    for (;;) {
        epoll_event events[16];
        const int count = ::epoll_wait(epoll_.get(), events, 16, expire());
        if (count < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == stopKey) {
                return;
            }
            if (key == listenerKey) {
                accept();
            } else if (key == searchKey) {
                search_->receive();
            } else if (key == resultsKey) {
                results();
            } else {
                const auto found = sessions_.find(key);
                if (found == sessions_.end()) {
                    continue;
                }
                Session& session = *found->second;
                if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                    close(key);  // nothing can reach the client any more
                    continue;
                }
                if (events[i].events & EPOLLOUT) {
                    writable(session);
                }
                if (sessions_.count(key) && (events[i].events & (EPOLLIN | EPOLLRDHUP))) {
                    readable(session);
                }
            }
        }
    }
}

void PjlinkServer::accept() {
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&from), &length,
                              SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.isValid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Console::line(std::string("qel-pjlink: accept: ") + std::strerror(errno));
            }
            return;
        }
        if (sessions_.size() >= maxConnections) {
            continue;  // closed at once
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        auto session = std::make_unique<Session>();
        session->id = nextId_++;
        session->fd = std::move(fd);
        session->peer = text;
        session->idleEnd = Clock::now() + std::chrono::seconds(config_.idleTimeout);
        std::string greeting = "PJLINK 0\r";
        if (config_.passwordSet()) {
            const std::string challenge = RandomBytes::hex(4);
            session->digest = Md5::hex(challenge + config_.password);
            session->reader.setLimit(maxLine - 1 + digestLength);
            greeting = "PJLINK 1 " + challenge + "\r";
        } else {
            session->loggedIn = true;
        }
        Session& added = *session;
        sessions_.emplace(added.id, std::move(session));
        add(epoll_.get(), added.fd.get(), added.id, 0);
        watch(added);
        write(added, greeting);
    }
}

void PjlinkServer::readable(Session& session) {
    char buffer[512];
    while (!session.ended && session.reader.readyLines() < maxReadyLines) {
        const ssize_t got = ::recv(session.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            session.reader.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // The end of the client's bytes, or a reset: what it sent before is
        // still answered, if it stays to read it.
        session.ended = true;
        if (got < 0) {
            close(session.id);
            return;
        }
    }
    if (advance(session)) {
        watch(session);
    }
}

void PjlinkServer::writable(Session& session) {
    write(session, "");
}

bool PjlinkServer::login(Session& session, std::string& text) {
    const auto now = Clock::now();
    const bool throttled = !throttle_.claim(session.peer, now);
    if (!throttled && text.size() >= digestLength &&
        sameDigest(text.substr(0, digestLength), session.digest)) {
        throttle_.release(session.peer, now);
        session.loggedIn = true;
        session.reader.setLimit(maxLine - 1);
        text.erase(0, digestLength);
        return true;
    }
    Console::line("qel-pjlink: " + session.peer +
                  (throttled ? ": login refused, too many wrong digests" : ": wrong digest"));
    return false;
}

bool PjlinkServer::advance(Session& session) {
    while (!session.waiting && !session.closing && session.reader.hasLine()) {
        PjlinkLineReader::Line line = session.reader.take();
        session.idleEnd = Clock::now() + std::chrono::seconds(config_.idleTimeout);
        if (!session.loggedIn) {
            if (line.overlong || !login(session, line.text)) {
                session.closing = true;
                return write(session, "PJLINK ERRA\r");
            }
        }
        const auto request = PjlinkRequest::parse(line.text);
        if (!request) {
            continue;  // nothing to answer with
        }
        if (line.overlong) {
            if (!write(session, request->answer("ERR2"))) {
                return false;
            }
            continue;
        }
        const PjlinkCommands::Step step = commands_.step(*request);
        if (step.kind == PjlinkCommands::Step::Kind::Answer) {
            if (!write(session, request->answer(step.text))) {
                return false;
            }
            continue;
        }
        session.waiting = request;
        const bool send = step.kind == PjlinkCommands::Step::Kind::Send;
        session.waitingCommand = send ? step.text : "";
        const std::uint64_t id = session.id;
        const auto results = results_;
        daemon_.callAsync(
            send ? step.text : "STATE", send ? commandTimeout : stateTimeout,
            [results, id](DaemonClient::Outcome outcome) { results->put(id, std::move(outcome)); });
    }
    if (session.ended && !session.waiting && !session.reader.hasLine()) {
        session.closing = true;
        return write(session, "");
    }
    return true;
}

void PjlinkServer::answered(Session& session, const DaemonClient::Outcome& outcome) {
    const PjlinkRequest request = *session.waiting;
    session.waiting.reset();
    std::string result;
    if (session.waitingCommand.empty()) {
        std::optional<JsonValue> state;
        if (outcome.kind == DaemonClient::Kind::reply) {
            state = JsonValue::parse(outcome.text);
        }
        result = commands_.fromState(request, state ? &*state : nullptr);
    } else {
        result = PjlinkCommands::fromOutcome(outcomeOf(outcome.kind), outcome.text);
        Console::line("qel-pjlink: " + session.peer + " %" + request.cls + request.body + " " +
                      request.parameter + " -> " + session.waitingCommand + ": " +
                      kindWord(outcome.kind) + (outcome.text.empty() ? "" : ": " + outcome.text) +
                      " -> " + result);
    }
    if (write(session, request.answer(result)) && advance(session)) {
        watch(session);
    }
}

void PjlinkServer::results() {
    for (DaemonResults::Result& result : results_->takeAll()) {
        const auto found = sessions_.find(result.session);
        if (found != sessions_.end() && found->second->waiting) {
            answered(*found->second, result.outcome);
        }
    }
}

bool PjlinkServer::write(Session& session, const std::string& bytes) {
    session.out += bytes;
    while (!session.out.empty()) {
        const ssize_t sent = ::send(session.fd.get(), session.out.data(), session.out.size(),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            session.out.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            session.out.size() <= maxUnread) {
            watch(session);
            return true;
        }
        close(session.id);
        return false;
    }
    if (session.closing) {
        close(session.id);
        return false;
    }
    watch(session);
    return true;
}

void PjlinkServer::watch(Session& session) {
    // The end of the client's bytes stays reported for as long as it is
    // there: watched for only while the socket is read.
    std::uint32_t events = 0;
    if (!session.ended && !session.closing && session.reader.readyLines() < maxReadyLines) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    if (!session.out.empty()) {
        events |= EPOLLOUT;
    }
    if (events == session.events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = session.id;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, session.fd.get(), &event);
    session.events = events;
}

void PjlinkServer::close(std::uint64_t id) {
    // Removing the session closes its descriptor, which leaves epoll too.
    sessions_.erase(id);
}

int PjlinkServer::expire() {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& session = *it->second;
        if (!session.waiting && session.idleEnd <= now) {
            it = sessions_.erase(it);
            continue;
        }
        if (!session.waiting && (!next || session.idleEnd < *next)) {
            next = session.idleEnd;
        }
        ++it;
    }
    if (!next) {
        return -1;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(wait, 24LL * 3600 * 1000));
}

}  // namespace qel
