#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace qel {

// A fixed number of named threads that run the jobs posted to them: the
// lowest rank first, in the order of posting among equal ranks. Idle
// threads sleep until a job comes. stop() (and the destructor) lets the
// threads finish every job posted so far, then ends them.
class WorkerPool {
public:
    using Job = std::function<void()>;

    // Raises std::system_error when a thread cannot be started.
    WorkerPool(std::size_t threads, const std::string& name);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. Raises std::logic_error after stop().
    void post(Job job, std::size_t rank = 0);

    void stop();

private:
    void work();

    Mutex mutex_;
    ConditionVariable wake_;
    std::multimap<std::size_t, Job> jobs_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_;
};

}  // namespace qel
