// DaemonClient against a UDP server standing in for the daemon, which shows
// what the client sends and answers as the test says.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "DaemonClient.h"
#include "JsonValue.h"
#include "PseudoTerminal.h"
#include "RefusingPort.h"
#include "TaggedLine.h"
#include "TempDir.h"
#include "TestModels.h"
#include "TextCount.h"
#include "UdpServer.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::UdpServer;
using Tagged = test::TaggedLine;
using Kind = DaemonClient::Kind;
using Clock = std::chrono::steady_clock;

// The next datagram, which must be tagged.
Tagged receiveTagged(UdpServer& server, std::chrono::milliseconds timeout = 5s) {
    const auto datagram = server.receive(timeout);
    if (!datagram) {
        ADD_FAILURE() << "nothing received";
        return {};
    }
    const Tagged tagged = Tagged::split(*datagram);
    EXPECT_FALSE(tagged.tag.empty()) << *datagram;
    return tagged;
}

// Outcomes delivered on the client's thread, for the test to wait for.
class Outcomes {
public:
    std::function<void(DaemonClient::Outcome)> into(int key) {
        return [this, key](DaemonClient::Outcome outcome) {
            const std::lock_guard<std::mutex> lock(mutex_);
            got_[key] = {std::move(outcome), std::this_thread::get_id()};
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return got_.size() >= count; });
    }
    struct Got {
        DaemonClient::Outcome outcome;
        std::thread::id thread;
    };
    std::map<int, Got> got() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Got> got_;
};

TEST(DaemonClient, ACallIsTaggedAndGetsTheOutcomeOfItsTag) {
    UdpServer server;
    DaemonClient client("127.0.0.1", server.port());
    struct Case {
        std::string answer;  // after "@<tag> "
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"ok\n", Kind::ok, ""},
        {"dropped: serial device offline\n", Kind::dropped, "serial device offline"},
        {"refused: SHON: empty slot\n", Kind::refused, "SHON: empty slot"},
        {"failed: write stalled\n", Kind::failed, "write stalled"},
        {"IDLE;;HELO \n", Kind::reply, "IDLE;;HELO \n"},
    };
    std::string previousTag;
    for (const auto& c : cases) {
        std::thread daemon([&] {
            const Tagged got = receiveTagged(server);
            EXPECT_EQ(got.line, "SHON");
            EXPECT_NE(got.tag, previousTag);
            previousTag = got.tag;
            // Answers to other tags, and pushed lines, are not this call's.
            server.reply("@zz" + got.tag + " ok");
            server.reply("BUSY;;HELO \n");
            server.reply("@" + got.tag + " " + c.answer);
        });
        const auto outcome = client.call("SHON", 5s);
        daemon.join();
        EXPECT_EQ(outcome.kind, c.kind) << c.answer;
        EXPECT_EQ(outcome.text, c.text);
    }
}

TEST(DaemonClient, ACommandIsNeverSentTwiceAQueryIsUntilItIsAnswered) {
    UdpServer server;
    DaemonClient client("127.0.0.1", server.port());
    const auto start = Clock::now();
    const auto outcome = client.call("MEMLOAD 3", 700ms);
    EXPECT_GE(Clock::now() - start, 700ms);
    EXPECT_EQ(outcome.kind, Kind::noAnswer);
    EXPECT_EQ(Tagged::split(server.receive().value_or("")).line, "MEMLOAD 3");
    EXPECT_EQ(server.receive(300ms), std::nullopt);

    // A query goes again with a fresh tag every resendAfter; the answer to
    // the first one still counts.
    std::thread daemon([&] {
        const Tagged first = receiveTagged(server);
        const Tagged second = receiveTagged(server);
        EXPECT_EQ(first.line, "STATUS");
        EXPECT_EQ(second.line, "STATUS");
        EXPECT_NE(first.tag, second.tag);
        server.reply("@" + first.tag + " IDLE;;LCU \n");
        server.reply("@" + second.tag + " IDLE;;HELO \n");
    });
    const auto sent = Clock::now();
    const auto status = client.query("STATUS", 5s);
    daemon.join();
    EXPECT_GE(Clock::now() - sent, DaemonClient::resendAfter);
    EXPECT_EQ(status.kind, Kind::reply);
    EXPECT_EQ(status.text, "IDLE;;LCU \n");

    // STATE is asked again once, halfway through the time-out.
    EXPECT_EQ(client.stateText(600ms), std::nullopt);
    EXPECT_EQ(Tagged::split(server.receive(50ms).value_or("")).line, "STATE");
    EXPECT_EQ(Tagged::split(server.receive(1s).value_or("")).line, "STATE");
    EXPECT_EQ(server.receive(300ms), std::nullopt);
}

TEST(DaemonClient, CallsFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
    UdpServer server;
    DaemonClient client("127.0.0.1", server.port());
    constexpr int threads = 8;
    constexpr int perThread = 25;
    // The stand-in answers in batches, last first, with the line it got.
    std::thread daemon([&] {
        std::vector<Tagged> batch;
        for (int i = 0; i < threads * perThread; ++i) {
            batch.push_back(receiveTagged(server));
            if (batch.size() == 10 || i == threads * perThread - 1) {
                for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                    server.reply("@" + it->tag + " refused: " + it->line + "\n");
                }
                batch.clear();
            }
        }
    });
    Outcomes outcomes;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const int key = t * perThread + i;
                client.callAsync("BRIGHTNESS " + std::to_string(key), 10s, outcomes.into(key));
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(outcomes.waitFor(threads * perThread));
    daemon.join();
    for (const auto& [key, got] : outcomes.got()) {
        EXPECT_EQ(got.outcome.kind, Kind::refused);
        EXPECT_EQ(got.outcome.text, "BRIGHTNESS " + std::to_string(key));
        EXPECT_NE(got.thread, std::this_thread::get_id());
    }
}

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    ::closedir(tasks);
    return names;
}

TEST(DaemonClient, StopEndsEveryPendingCallAndItsThreadAndWatch) {
    UdpServer server;
    Outcomes outcomes;
    {
        DaemonClient client("127.0.0.1", server.port());
        client.callAsync("ZOOM 100", 60s, outcomes.into(1));
        client.follow(nullptr, nullptr, 30);
        EXPECT_EQ(Tagged::split(server.receive().value_or("")).line, "ZOOM 100");
        EXPECT_EQ(Tagged::split(server.receive().value_or("")).line, "WATCH 30");
        // qel-client sent that, so it has its name.
        const auto names = threadNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "qel-client"), names.end());
        const auto stopping = Clock::now();
        client.stop();
        EXPECT_LT(Clock::now() - stopping, 1s);
        ASSERT_TRUE(outcomes.waitFor(1, 0ms));
        EXPECT_EQ(outcomes.got()[1].outcome.kind, Kind::noAnswer);
        EXPECT_EQ(server.receive(), "UNWATCH");
        const auto names2 = threadNames();
        EXPECT_EQ(std::find(names2.begin(), names2.end(), "qel-client"), names2.end());
        // After the stop an outcome comes at once, on the caller's thread.
        client.callAsync("SHON", 60s, outcomes.into(2));
        ASSERT_TRUE(outcomes.waitFor(2, 0ms));
        EXPECT_EQ(outcomes.got()[2].outcome.kind, Kind::noAnswer);
        EXPECT_EQ(outcomes.got()[2].thread, std::this_thread::get_id());
        EXPECT_EQ(client.call("SHON", 60s).kind, Kind::noAnswer);
    }
    EXPECT_EQ(server.receive(100ms), std::nullopt);
}

TEST(DaemonClient, NoAnswerFromAPortThatRefusesSaysSo) {
    const test::RefusingPort refusing;
    DaemonClient client("127.0.0.1", refusing.port());
    // The first send's refusal comes back; the second call sees it.
    client.call("SHON", 200ms);
    const auto outcome = client.call("SHON", 200ms);
    EXPECT_EQ(outcome.kind, Kind::noAnswer);
    EXPECT_EQ(outcome.text, "Connection refused");
    EXPECT_THROW(DaemonClient("no such host.invalid", 7781), std::runtime_error);
}

TEST(DaemonClient, FollowRenewsItsLeaseAndTellsWhenTheDaemonStopsAndStartsAnswering) {
    UdpServer server;
    DaemonClient client("127.0.0.1", server.port());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    const auto add = [&](std::string event) {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    const auto waitFor = [&](std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return events.size() >= count; });
    };
    client.follow([&](const std::string& line) { add(line); },
                  [&](bool answering) { add(answering ? "answering" : "not answering"); }, 2);
    Tagged watch = receiveTagged(server);
    EXPECT_EQ(watch.line, "WATCH 2");
    const auto first = Clock::now();
    server.reply("@" + watch.tag + " ok");
    server.reply("IDLE;;HELO \n");
    ASSERT_TRUE(waitFor(1, 5s));
    // Renewed every half of the lease.
    watch = receiveTagged(server);
    EXPECT_EQ(watch.line, "WATCH 2");
    EXPECT_GE(Clock::now() - first, 900ms);
    // Unanswered: the daemon is not answering, and it is asked again.
    const auto unanswered = Clock::now();
    const Tagged again = receiveTagged(server, 5s);
    EXPECT_EQ(again.line, "WATCH 2");
    EXPECT_GE(Clock::now() - unanswered, DaemonClient::renewalTimeout - 100ms);
    ASSERT_TRUE(waitFor(2, 1s));
    server.reply("@" + again.tag + " ok");
    server.reply("BUSY;;HELO \n");
    ASSERT_TRUE(waitFor(4, 5s));
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"IDLE;;HELO \n", "not answering", "answering",
                                                "BUSY;;HELO \n"}));
}

TEST(DaemonClientWithDaemon, CallsFromManyThreadsAtOnceGetTheOutcomesOfTheirOwnLines) {
    test::TempDir dir;
    test::PseudoTerminal port;
    test::Daemon daemon(dir, test::TestModels::lensConfig(dir, port.path()));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    DaemonClient client("127.0.0.1", daemon.port());
    constexpr int threads = 8;
    constexpr int perThread = 10;
    // Even keys are carried out, odd ones refused with their own argument.
    const auto line = [](int key) {
        return "BRIGHTNESS " + std::string(key % 2 ? "x" : "") + std::to_string(key);
    };
    Outcomes outcomes;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const int key = t * perThread + i;
                client.callAsync(line(key), 10s, outcomes.into(key));
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(outcomes.waitFor(threads * perThread, 20s));
    for (const auto& [key, got] : outcomes.got()) {
        if (key % 2 == 0) {
            EXPECT_EQ(got.outcome.kind, Kind::ok) << key << ": " << got.outcome.text;
            EXPECT_EQ(got.outcome.text, "");
        } else {
            EXPECT_EQ(got.outcome.kind, Kind::refused) << key;
            EXPECT_EQ(got.outcome.text, "refused command BRIGHTNESS: argument 1 \"x" +
                                            std::to_string(key) + "\" is not an integer");
        }
    }
    // Each carried out once: the answers came after their bytes.
    const std::string sent = port.readQuiet(100ms);
    for (int key = 0; key < threads * perThread; key += 2) {
        const std::string bytes =
            "BRT=" + std::string(key < 10 ? "00" : "0") + std::to_string(key) + "\r";
        EXPECT_EQ(test::countOf(sent, bytes), 1u) << bytes;
    }
    EXPECT_EQ(daemon.quit(), 0);
}

TEST(DaemonClientWithDaemon, FollowGetsEachPushedChangeAndTellsWhenTheDaemonIsGone) {
    test::TempDir dir;
    test::Daemon daemon(dir, test::TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    DaemonClient client("127.0.0.1", daemon.port());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    const auto waitFor = [&](std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return events.size() >= count; });
    };
    const auto add = [&](std::string event) {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    client.follow(
        add, [&](bool answering) { add(answering ? "answering" : "not answering"); }, 2);
    ASSERT_TRUE(waitFor(1, 5s));
    EXPECT_EQ(client.call("CLEARFLAGS", 5s).kind, Kind::ok);
    ASSERT_TRUE(waitFor(2, 5s));

    // The whole state, as one JSON object.
    const auto state = client.stateText(5s);
    ASSERT_TRUE(state);
    const auto json = JsonValue::parse(*state);
    ASSERT_TRUE(json) << *state;
    EXPECT_EQ(json->member("model")->type(), JsonValue::Type::null) << *state;
    EXPECT_TRUE(json->member("dumb")->boolean());
    EXPECT_EQ(json->member("link")->text(), "none");

    EXPECT_EQ(daemon.quit(), 0);
    // Renewed after a second, unanswered 2 s later.
    ASSERT_TRUE(waitFor(3, 5s));
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events,
              (std::vector<std::string>{"IDLE;;HELO DUMB \n", "IDLE;;DUMB \n", "not answering"}));
}

}  // namespace
}  // namespace qel
