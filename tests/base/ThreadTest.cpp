#include "Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qel {
namespace {

std::string ownName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Thread, RunsTheBodyOnANamedThreadAndJoinWaitsForIt) {
    const std::pair<std::string, std::string> names[] = {
        {"qel-queue", "qel-queue"},
        {"qel-listen#1234", "qel-listen#1234"},   // 15 characters: all kept
        {"qel-listen#12345", "qel-listen#1234"},  // Linux keeps no more
    };
    for (const auto& [given, kept] : names) {
        Thread thread;
        std::thread::id ranOn;
        std::string seen;
        thread.start(given, [&] {
            ranOn = std::this_thread::get_id();
            seen = ownName();
        });
        thread.join();
        // Read without a lock: the join orders the body's writes before these reads.
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_EQ(seen, kept);
        thread.join();  // a second time: at once
    }
}

// The member declared last goes first, and waits for its body, which still
// uses the members declared before it.
TEST(Thread, DestroyingTheOwnerWaitsForTheBody) {
    std::atomic<bool> finished{false};
    {
        struct Owner {
            std::atomic<int> counter{0};
            Thread thread;
        } owner;
        owner.thread.start("qel-test", [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            owner.counter = 7;
            finished = owner.counter == 7;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace qel
