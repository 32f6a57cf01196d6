#include "FleetView.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "MutexLocker.h"
#include "StatusReply.h"

namespace qel {

namespace {

// The version a feed's answer starts with ({"version":N,...}); 0 if none.
std::uint64_t versionOf(const std::string& json) {
    static const std::string lead = "{\"version\":";
    if (json.compare(0, lead.size(), lead) != 0) {
        return 0;
    }
    return std::strtoull(json.c_str() + lead.size(), nullptr, 10);
}

// Set while a wait on a feed is being made on this thread: a feed that
// answers such a wait at once with nothing new (one stopping) is not waited
// on again from inside it.
thread_local bool waitingOnFeed = false;

// The outcomes of one command, gathered from the clients' threads.
struct Gathering {
    Mutex mutex;
    std::vector<std::string> results GUARDED_BY(mutex);
    std::size_t left GUARDED_BY(mutex) = 0;
    std::string line;
    FleetView::Answer done;
};

void finish(const std::shared_ptr<Gathering>& gathering, std::size_t slot, std::string result) {
    std::string body;
    {
        MutexLocker lock(gathering->mutex);
        gathering->results[slot] = std::move(result);
        if (--gathering->left > 0) {
            return;
        }
        body = "{\"sent\":" + StatusReply::jsonString(gathering->line) + ",\"results\":[";
        for (std::size_t i = 0; i < gathering->results.size(); ++i) {
            body += (i > 0 ? "," : "") + gathering->results[i];
        }
        body += "]}";
    }
    gathering->done(body);
}

}  // namespace

FleetView::FleetView(std::vector<Projector> projectors) {
    for (auto& projector : projectors) {
        Row row{projector.where, projector.feed, nullptr, {}};
        try {
            row.client = std::make_unique<DaemonClient>(row.where.host, row.where.port);
        } catch (const std::exception& failure) {
            row.clientProblem = failure.what();
        }
        rows_.push_back(std::move(row));
    }
    MutexLocker lock(mutex_);
    feeds_.assign(rows_.size(), std::string());
    seen_.assign(rows_.size(), 0);
    chained_.assign(rows_.size(), false);
}

FleetView::~FleetView() {
    stop();
}

void FleetView::wait(std::uint64_t since, Answer answer) {
    std::string now;
    std::vector<std::pair<std::size_t, std::uint64_t>> start;
    {
        MutexLocker lock(mutex_);
        lastWait_ = Clock::now();
        if (!stopped_) {
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                if (!chained_[i]) {
                    chained_[i] = true;
                    start.emplace_back(i, seen_[i]);
                }
            }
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
    for (const auto& [index, seen] : start) {
        chain(index, seen);
    }
}

void FleetView::chain(std::size_t index, std::uint64_t since) {
    waitingOnFeed = true;
    rows_[index].feed->wait(since, [this, index](const std::string& json) { onFeed(index, json); });
    waitingOnFeed = false;
}

void FleetView::onFeed(std::size_t index, const std::string& json) {
    const bool insideWait = waitingOnFeed;
    waitingOnFeed = false;
    const std::uint64_t version = versionOf(json);
    std::vector<Answer> answers;
    std::string body;
    bool again = false;
    std::uint64_t since = 0;
    {
        MutexLocker lock(mutex_);
        const bool news = version != seen_[index];
        if (news) {
            seen_[index] = version;
            feeds_[index] = json;
            ++version_;
            body = snapshot();
            for (auto& waiter : waiters_) {
                answers.push_back(std::move(waiter.answer));
            }
            waiters_.clear();
        }
        // Only while a page is about; nothing new at once is a feed that stops.
        again = !stopped_ && (news || !insideWait) &&
                (!waiters_.empty() || !answers.empty() || Clock::now() - lastWait_ < linger);
        chained_[index] = again;
        since = seen_[index];
    }
    for (const auto& answer : answers) {
        answer(body);
    }
    if (again) {
        chain(index, since);
    }
    waitingOnFeed = insideWait;
}

void FleetView::command(const std::vector<std::size_t>& chosen, const std::string& line,
                        std::chrono::milliseconds timeout, Answer done) {
    auto gathering = std::make_shared<Gathering>();
    gathering->line = line;
    gathering->done = std::move(done);
    {
        MutexLocker lock(gathering->mutex);
        gathering->results.assign(chosen.size(), std::string());
        gathering->left = chosen.size();
    }
    if (chosen.empty()) {
        gathering->done("{\"sent\":" + StatusReply::jsonString(line) + ",\"results\":[]}");
        return;
    }
    for (std::size_t slot = 0; slot < chosen.size(); ++slot) {
        const std::size_t index = chosen[slot];
        const Row& row = rows_.at(index);
        const std::string head = "{\"index\":" + std::to_string(index + 1) +
                                 ",\"name\":" + StatusReply::jsonString(row.where.name);
        if (!row.client) {
            finish(gathering, slot,
                   head + ",\"outcome\":\"noanswer\",\"text\":" +
                       StatusReply::jsonString("cannot reach the daemon: " + row.clientProblem) +
                       "}");
            continue;
        }
        PanelFeed* const feed = row.feed;
        row.client->callAsync(
            line, timeout, [gathering, slot, head, feed](const DaemonClient::Outcome& outcome) {
                std::string text = outcome.text;
                if (outcome.kind == DaemonClient::Kind::noAnswer) {
                    text = "no answer from the daemon" + (text.empty() ? "" : " (" + text + ")");
                }
                // What was last sent: the status line may not show it.
                feed->refresh();
                finish(gathering, slot,
                       head + ",\"outcome\":\"" + DaemonClient::kindName(outcome.kind) +
                           "\",\"text\":" + StatusReply::jsonString(text) + "}");
            });
    }
}

std::optional<FleetView::Clock::time_point> FleetView::nextDue() const {
    MutexLocker lock(mutex_);
    std::optional<Clock::time_point> due;
    for (const auto& waiter : waiters_) {
        due = due ? std::min(*due, waiter.deadline) : waiter.deadline;
    }
    return due;
}

void FleetView::expire(Clock::time_point now) {
    std::vector<Answer> answers;
    std::string body;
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
            body = snapshot();
        }
    }
    for (const auto& answer : answers) {
        answer(body);
    }
}

void FleetView::stop() {
    std::vector<Answer> answers;
    std::string body;
    {
        MutexLocker lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        body = snapshot();
        for (auto& waiter : waiters_) {
            answers.push_back(std::move(waiter.answer));
        }
        waiters_.clear();
    }
    for (const auto& answer : answers) {
        answer(body);
    }
    for (auto& row : rows_) {
        if (row.client) {
            row.client->stop();
        }
    }
}

std::string FleetView::snapshot() const {
    std::string out = "{\"version\":" + std::to_string(version_) + ",\"projectors\":[";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& where = rows_[i].where;
        out += std::string(i > 0 ? "," : "") + "{\"index\":" + std::to_string(i + 1) +
               ",\"name\":" + StatusReply::jsonString(where.name) +
               ",\"endpoint\":" + StatusReply::jsonString(where.endpoint()) + ",\"panel\":\"/p/" +
               std::to_string(i + 1) + "/\",\"feed\":" + (feeds_[i].empty() ? "null" : feeds_[i]) +
               "}";
    }
    return out + "]}";
}

}  // namespace qel
