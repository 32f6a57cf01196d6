#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace qel {

// What became of one command, for a sender that asked to be told: carried
// out, dropped, refused or failed, with the log's text of why. It travels
// with the command from the channel through the queue to whatever finishes
// it (the executor, a lens axis' move) and is settled once, by the first
// to know; later settles are ignored. One never settled reports a drop
// when its last copy goes, so that no sender waits for ever. An empty one
// (an untagged command) settles nothing.
//
// A receiver is called on whichever thread settles, never with a lock of
// the settling part held, so that it may send a datagram.
class Outcome {
public:
    enum class Kind { ok, dropped, refused, failed };

    // What settles an outcome: its kind and, but for ok, the reason.
    struct Result {
        Kind kind = Kind::ok;
        std::string reason;
    };

    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void receive(const Result& result) = 0;
    };

    Outcome() = default;
    explicit Outcome(std::shared_ptr<Receiver> receiver);

    explicit operator bool() const { return state_ != nullptr; }

    void settle(const Result& result) const;
    void settle(Kind kind, const std::string& reason = "") const { settle(Result{kind, reason}); }

    // Two outcomes that settle this one together: ok once both are ok,
    // otherwise as the first that is not. Empty for an empty one.
    static std::pair<Outcome, Outcome> both(const Outcome& whole);

    // "ok", "dropped", "refused", "failed".
    static const char* name(Kind kind);

private:
    struct State {
        explicit State(std::shared_ptr<Receiver> r) : receiver(std::move(r)) {}
        ~State();
        std::shared_ptr<Receiver> receiver;
        std::atomic<bool> settled{false};
    };

    std::shared_ptr<State> state_;
};

}  // namespace qel
