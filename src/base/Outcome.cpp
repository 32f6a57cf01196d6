#include "Outcome.h"

namespace qel {

namespace {

// The whole's part: the second ok settles it, the first other result at once.
class Joint : public Outcome::Receiver {
public:
    explicit Joint(Outcome whole) : whole_(std::move(whole)) {}
    void receive(const Outcome::Result& result) override {
        if (result.kind != Outcome::Kind::ok || ++oks_ == 2) {
            whole_.settle(result);
        }
    }

private:
    const Outcome whole_;
    std::atomic<int> oks_{0};
};

}  // namespace

Outcome::Outcome(std::shared_ptr<Receiver> receiver)
    : state_(receiver ? std::make_shared<State>(std::move(receiver)) : nullptr) {}

Outcome::State::~State() {
    if (!settled.exchange(true)) {
        receiver->receive(Result{Kind::dropped, "not carried out, the daemon stops"});
    }
}

void Outcome::settle(const Result& result) const {
    if (state_ && !state_->settled.exchange(true)) {
        state_->receiver->receive(result);
    }
}

std::pair<Outcome, Outcome> Outcome::both(const Outcome& whole) {
    if (!whole) {
        return {};
    }
    const auto joint = std::make_shared<Joint>(whole);
    return {Outcome(joint), Outcome(joint)};
}

const char* Outcome::name(Kind kind) {
    switch (kind) {
        case Kind::ok:
            return "ok";
        case Kind::dropped:
            return "dropped";
        case Kind::refused:
            return "refused";
        case Kind::failed:
            break;
    }
    return "failed";
}

}  // namespace qel
