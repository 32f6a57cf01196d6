#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qel {
namespace {

class Returns : public Thread {
public:
    void run() override { ranOn = std::this_thread::get_id(); }
    std::thread::id ranOn;
};

TEST(Thread, StartAndJoinRunsTheBodyOnAnotherThreadAndWaits) {
    Returns worker;
    worker.startAndJoin();
    // Read without a lock: the join orders the body's write before this read.
    EXPECT_NE(worker.ranOn, std::thread::id());
    EXPECT_NE(worker.ranOn, std::this_thread::get_id());
}

// A worker whose Thread is its second base, as for a listener.
class Named {
public:
    virtual ~Named() = default;
    std::string label = "first base";
};

class SecondBaseWorker : public Named, public Thread {
public:
    ~SecondBaseWorker() override { join(); }
    void run() override {
        std::lock_guard<std::mutex> lock(mutex);
        seen = label;
        done = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string seen;
    bool done = false;
};

TEST(Thread, StartRunsTheWorkersBodyThroughTheSecondBase) {
    SecondBaseWorker worker;
    Thread& thread = worker;
    thread.start();
    std::unique_lock<std::mutex> lock(worker.mutex);
    worker.changed.wait(lock, [&] { return worker.done; });
    EXPECT_EQ(worker.seen, "first base");
}

}  // namespace
}  // namespace qel
