#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandTags.h"
#include "Mutex.h"
#include "Thread.h"
#include "ThreadAnnotations.h"
#include "UniqueFd.h"

namespace qel {

// A client of the daemon's control channel that learns what became of each
// command: it sends "@<tag> <line>" and matches the answer ("@<tag> ok",
// "@<tag> dropped: <reason>", ...) to it by its tag. It owns a UDP socket
// connected to the daemon, so that only the daemon's datagrams are read, and
// one thread, qel-client, that receives and dispatches them, ends the calls
// whose time is up and renews a WATCH lease. Every member may be called from
// any thread. Callbacks run on qel-client, never under the client's lock; a
// callback may call callAsync, send, follow and stop, but must not wait for
// the client (call, query, stateText), since only qel-client delivers.
class DaemonClient {
public:
    enum class Kind {
        ok,        // carried out
        dropped,   // not carried out: the line offline, the queue full, a stop pending, cut short
        refused,   // not carried out: an unknown command, a bad argument, an empty slot, ...
        failed,    // a write failed or stalled
        reply,     // an answer with content: the status line for STATUS, the JSON for STATE
        noAnswer,  // nothing came within the time-out
    };
    // The kind as one word: "ok", "dropped", "refused", "failed", "reply",
    // "noanswer".
    static const char* kindName(Kind kind);
    // text: the reason for dropped, refused and failed; the answer as
    // received, after "@<tag> " (line feed included), for reply; for
    // noAnswer the socket's last error ("Connection refused") when there was
    // one, else empty.
    struct Outcome {
        Kind kind;
        std::string text;
    };

    // A lease renewal unanswered for this long counts as the daemon not
    // answering.
    static constexpr std::chrono::milliseconds renewalTimeout{2000};
    // How often query sends its line again while no answer comes.
    static constexpr std::chrono::milliseconds resendAfter{500};

    // Resolves the host (an IPv4 address or a name) and connects the socket,
    // then starts qel-client. Raises std::runtime_error.
    DaemonClient(const std::string& host, int port);
    ~DaemonClient();  // stop()
    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;

    // "host:port" as given.
    const std::string& endpoint() const { return endpoint_; }

    // Sends "@<tag> <line>" with a fresh tag and waits for its answer until
    // the time-out. Sent once: a command must never be carried out twice, so
    // a lost datagram or answer is noAnswer. Not from a callback.
    Outcome call(const std::string& line, std::chrono::milliseconds timeout);

    // call without waiting: done runs on qel-client once with the outcome,
    // at the latest at the time-out (at once on the caller's thread when the
    // client has stopped).
    void callAsync(const std::string& line, std::chrono::milliseconds timeout,
                   std::function<void(Outcome)> done);

    // For lines that may be carried out more than once ("STATUS", "STATE"):
    // sent tagged, and again with a fresh tag every resendAfter while no
    // answer comes, until the time-out; the first answer wins. Not from a
    // callback.
    Outcome query(const std::string& line, std::chrono::milliseconds timeout);

    // The line untagged, fire and forget, as clients without tags send.
    // Raises std::runtime_error when it cannot be sent.
    void send(const std::string& line);

    // The JSON object the daemon answers "STATE" with (its final line feed
    // included); asked again once, halfway through the time-out, when no
    // answer has come. Nothing on no answer. Not from a callback.
    std::optional<std::string> stateText(std::chrono::milliseconds timeout);

    // Registers with "WATCH <leaseSeconds>" (1..3600) and renews the lease
    // every half of it. onStatus gets each status line the daemon pushes,
    // as received (line feed included). onAnswering(false) when a renewal
    // stays unanswered for renewalTimeout (it is then sent again each time
    // until one is answered), onAnswering(true) when the daemon answers
    // again after that. Calling follow again replaces the callbacks and the
    // lease. Either callback may be empty.
    void follow(std::function<void(const std::string& statusLine)> onStatus,
                std::function<void(bool answering)> onAnswering, int leaseSeconds = 60);

    // Ends following ("UNWATCH", best effort), gives every pending call
    // noAnswer and stops qel-client. Idempotent; afterwards calls answer
    // noAnswer at once.
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    // One call waiting for its answer, under any of its tags.
    struct Call {
        std::function<void(Outcome)> done;
        std::string line;
        Clock::time_point deadline;
        // Lines that may be carried out again are sent again: every
        // resendEvery, resendsLeft times more.
        std::chrono::milliseconds resendEvery{0};
        int resendsLeft = 0;
        Clock::time_point resendAt = Clock::time_point::max();
        std::vector<std::string> tags;  // each one it was sent with
        std::string error;              // why its send failed, if it did
    };

    struct Following {
        std::function<void(const std::string&)> onStatus;
        std::function<void(bool)> onAnswering;
        int leaseSeconds = 60;
        Clock::time_point renewAt;  // the next WATCH
        std::string renewalTag;     // the unanswered WATCH's, if any
        Clock::time_point renewalDeadline;
        bool answering = true;
    };

    // What one turn of qel-client found due, carried out after the lock.
    struct Due;

    // Registers the call under a fresh tag and sends it; a send that fails
    // ends the call on qel-client with noAnswer.
    void start(Call call, std::chrono::milliseconds timeout) EXCLUDES(mutex_);
    // Starts the call and waits for its outcome.
    Outcome wait(Call call, std::chrono::milliseconds timeout) EXCLUDES(mutex_);
    // The tagged datagram; false with error set when it could not be sent.
    bool sendTagged(const std::string& tag, const std::string& line, std::string& error);
    void wake();
    void run() EXCLUDES(mutex_);
    // Takes what is due at now into due; the time of the next thing due.
    Clock::time_point collect(Clock::time_point now, Due& due) REQUIRES(mutex_);
    // Dispatches one received datagram.
    void dispatch(const std::string& datagram) EXCLUDES(mutex_);
    bool onClientThread() const;

    std::string endpoint_;
    UniqueFd fd_;
    UniqueFd wakeFd_;  // an eventfd: a new earlier deadline, a lease, a stop

    Mutex mutex_;
    CommandTags tags_ GUARDED_BY(mutex_);
    std::uint64_t nextCall_ GUARDED_BY(mutex_) = 0;
    std::map<std::uint64_t, Call> calls_ GUARDED_BY(mutex_);
    std::map<std::string, std::uint64_t> callOfTag_ GUARDED_BY(mutex_);
    std::optional<Following> following_ GUARDED_BY(mutex_);
    std::string lastError_ GUARDED_BY(mutex_);
    // When qel-client wakes next by itself; a call due earlier wakes it.
    Clock::time_point wakeAt_ GUARDED_BY(mutex_) = Clock::time_point::max();
    bool stopping_ GUARDED_BY(mutex_) = false;

    std::atomic<std::thread::id> clientThread_{};
    Mutex joining_;  // two stops never join at once
    Thread thread_;  // last: joined before the members it uses go
};

}  // namespace qel
