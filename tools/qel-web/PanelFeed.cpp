#include "PanelFeed.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "MutexLocker.h"
#include "StatusReply.h"

namespace qel {

PanelFeed::PanelFeed(std::string host, int port) : host_(std::move(host)), port_(port) {}

PanelFeed::~PanelFeed() {
    stop();
}

void PanelFeed::wait(std::uint64_t since, Answer answer) {
    std::string now;
    bool start = false;
    {
        MutexLocker lock(mutex_);
        lastWait_ = Clock::now();
        if (!stopped_ && !follower_ && !starting_) {
            starting_ = true;
            start = true;
        }
        if (stopped_ || since < version_) {
            now = snapshot();
        } else {
            waiters_.push_back({since, lastWait_ + maxWait, std::move(answer)});
        }
    }
    if (!now.empty()) {
        answer(now);
    }
    if (start) {
        startFollowing();
    }
}

void PanelFeed::startFollowing() {
    std::shared_ptr<DaemonClient> client;
    std::string problem;
    try {
        client = std::make_shared<DaemonClient>(host_, port_);
    } catch (const std::exception& failure) {
        problem = failure.what();
    }
    DaemonClient* const raw = client.get();
    std::uint64_t generation = 0;
    std::vector<Answer> answers;
    std::string json;
    {
        MutexLocker lock(mutex_);
        starting_ = false;
        if (!client || stopped_) {
            const std::string now = client ? "qel-web is stopping" : problem;
            // The same failure again (each wait tries anew) wakes no page:
            // its wait runs its time.
            if (answering_ || problem_ != now) {
                answering_ = false;
                problem_ = now;
                answers = publish(json);
            }
        } else {
            follower_ = client;
            generation = ++generation_;
        }
    }
    for (const auto& answer : answers) {
        answer(json);
    }
    if (raw != nullptr && generation != 0) {
        // The callbacks run on the client's own thread, which its stop
        // joins before the client goes: the raw pointer outlives them.
        raw->follow([this, raw, generation](const std::string&) { askState(*raw, generation); },
                    [this, raw, generation](bool answering) {
                        onAnswering(answering, generation);
                        if (answering) {
                            askState(*raw, generation);
                        }
                    },
                    leaseSeconds);
    }
}

void PanelFeed::onAnswering(bool answering, std::uint64_t generation) {
    if (answering) {
        return;  // told by the state asked for next
    }
    std::vector<Answer> answers;
    std::string json;
    {
        MutexLocker lock(mutex_);
        if (generation != generation_ || !answering_) {
            return;
        }
        answering_ = false;
        problem_ = "the daemon does not answer";
        answers = publish(json);
    }
    for (const auto& answer : answers) {
        answer(json);
    }
}

void PanelFeed::askState(DaemonClient& client, std::uint64_t generation) {
    {
        MutexLocker lock(mutex_);
        if (generation != generation_) {
            return;
        }
        if (asking_) {
            // One at a time; the newest change is asked for when it answers.
            askAgain_ = true;
            return;
        }
        asking_ = true;
    }
    client.callAsync("STATE", stateTimeout,
                     [this, &client, generation](const DaemonClient::Outcome& outcome) {
                         if (onState(generation, outcome)) {
                             askState(client, generation);
                         }
                     });
}

bool PanelFeed::onState(std::uint64_t generation, const DaemonClient::Outcome& outcome) {
    std::vector<Answer> answers;
    std::string json;
    bool again = false;
    {
        MutexLocker lock(mutex_);
        if (generation != generation_) {
            return false;
        }
        asking_ = false;
        again = askAgain_;
        askAgain_ = false;
        std::string text = outcome.text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        if (outcome.kind == DaemonClient::Kind::reply && !text.empty() && text.front() == '{') {
            if (answering_ && problem_.empty() && text == state_) {
                return again;  // nothing new for the pages
            }
            answering_ = true;
            problem_.clear();
            state_ = std::move(text);
        } else if (outcome.kind == DaemonClient::Kind::noAnswer) {
            answering_ = false;
            problem_ = "the daemon does not answer" + (text.empty() ? "" : " (" + text + ")");
        } else {
            answering_ = true;
            problem_ = "the daemon gives no state: " + (text.empty() ? "an empty answer" : text);
        }
        answers = publish(json);
    }
    for (const auto& answer : answers) {
        answer(json);
    }
    return again;
}

void PanelFeed::refresh() {
    std::shared_ptr<DaemonClient> client;
    std::uint64_t generation = 0;
    {
        MutexLocker lock(mutex_);
        client = follower_;
        generation = generation_;
    }
    if (client) {
        askState(*client, generation);
    }
}

std::vector<PanelFeed::Answer> PanelFeed::publish(std::string& json) {
    ++version_;
    json = snapshot();
    std::vector<Answer> answers;
    for (auto& waiter : waiters_) {
        answers.push_back(std::move(waiter.answer));
    }
    waiters_.clear();
    if (answers.empty()) {
        json.clear();
    }
    return answers;
}

std::string PanelFeed::snapshot() const {
    return "{\"version\":" + std::to_string(version_) +
           ",\"answering\":" + (answering_ ? "true" : "false") +
           ",\"problem\":" + StatusReply::jsonString(problem_) +
           ",\"state\":" + (state_.empty() ? "null" : state_) + "}";
}

std::optional<PanelFeed::Clock::time_point> PanelFeed::nextDue() const {
    MutexLocker lock(mutex_);
    std::optional<Clock::time_point> due;
    for (const auto& waiter : waiters_) {
        due = due ? std::min(*due, waiter.deadline) : waiter.deadline;
    }
    if (follower_ && waiters_.empty()) {
        due = lastWait_ + linger;
    }
    return due;
}

void PanelFeed::expire(Clock::time_point now) {
    std::vector<Answer> answers;
    std::string json;
    std::shared_ptr<DaemonClient> old;
    {
        MutexLocker lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->deadline <= now) {
                answers.push_back(std::move(it->answer));
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
        if (!answers.empty()) {
            json = snapshot();
        }
        if (follower_ && waiters_.empty() && now - lastWait_ >= linger) {
            old = std::move(follower_);
            ++generation_;  // what the old one still delivers is dropped
            asking_ = askAgain_ = false;
            state_.clear();
            answering_ = false;
            problem_ = "not followed while no page is open";
            ++version_;
        }
    }
    for (const auto& answer : answers) {
        answer(json);
    }
    if (old) {
        old->stop();
    }
}

void PanelFeed::stop() {
    std::vector<Answer> answers;
    std::string json;
    std::shared_ptr<DaemonClient> old;
    {
        MutexLocker lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        old = std::move(follower_);
        ++generation_;
        problem_ = "qel-web is stopping";
        answers = publish(json);
    }
    for (const auto& answer : answers) {
        answer(json);
    }
    if (old) {
        old->stop();
    }
}

}  // namespace qel
