#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DaemonClient.h"
#include "FleetList.h"
#include "Mutex.h"
#include "PanelFeed.h"
#include "ThreadAnnotations.h"

namespace qel {

// The fleet page's side of qel-web: the state of every projector of the
// fleet, pushed to the waiting pages as it changes, and one command sent to
// many at once, each answered with its own outcome. Each projector's state
// comes from the feed of its own panel, which follows that daemon (WATCH)
// while anything waits on it; the view waits on every feed while a fleet
// page has waited within linger, so that without a page nothing is
// followed. Every member may be called from any thread.
class FleetView {
public:
    using Clock = std::chrono::steady_clock;
    // Called once with a JSON object.
    using Answer = std::function<void(const std::string& json)>;

    static constexpr std::chrono::seconds maxWait{25};
    static constexpr std::chrono::seconds linger{60};

    struct Projector {
        FleetList::Member where;
        PanelFeed* feed;  // its panel's; outlives the view's use of it (see stop)
    };

    explicit FleetView(std::vector<Projector> projectors);
    ~FleetView();
    FleetView(const FleetView&) = delete;
    FleetView& operator=(const FleetView&) = delete;

    std::size_t size() const { return rows_.size(); }

    // {"version":N,"projectors":[{"index":1,"name":..,"endpoint":..,
    // "panel":"/p/1/","feed":{..}|null},..]}: at once when newer than since,
    // else at the next change or after maxWait.
    void wait(std::uint64_t since, Answer answer) EXCLUDES(mutex_);

    // Sends the line to each chosen projector (0-based indexes) at once, in
    // parallel, and answers when every outcome is known:
    // {"sent":line,"results":[{"index":1,"name":..,"outcome":"ok"|"dropped"|
    // "refused"|"failed"|"noanswer","text":..},..]} in the order chosen.
    void command(const std::vector<std::size_t>& chosen, const std::string& line,
                 std::chrono::milliseconds timeout, Answer done);

    std::optional<Clock::time_point> nextDue() const EXCLUDES(mutex_);
    void expire(Clock::time_point now) EXCLUDES(mutex_);

    // Answers every wait, stops the command clients and waits on no feed
    // from now on. Must come before the feeds stop.
    void stop() EXCLUDES(mutex_);

private:
    struct Row {
        FleetList::Member where;
        PanelFeed* feed;
        std::unique_ptr<DaemonClient> client;  // for the commands
        std::string clientProblem;
    };
    struct Waiter {
        std::uint64_t since;
        Clock::time_point deadline;
        Answer answer;
    };

    void chain(std::size_t index, std::uint64_t since);
    void onFeed(std::size_t index, const std::string& json) EXCLUDES(mutex_);
    std::string snapshot() const REQUIRES(mutex_);

    std::vector<Row> rows_;  // fixed after the constructor

    mutable Mutex mutex_;
    std::vector<std::string> feeds_ GUARDED_BY(mutex_);  // each one's last answer
    std::vector<std::uint64_t> seen_ GUARDED_BY(mutex_);  // its version
    std::vector<bool> chained_ GUARDED_BY(mutex_);        // a wait on it is under way
    std::vector<Waiter> waiters_ GUARDED_BY(mutex_);
    std::uint64_t version_ GUARDED_BY(mutex_) = 1;
    Clock::time_point lastWait_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace qel
