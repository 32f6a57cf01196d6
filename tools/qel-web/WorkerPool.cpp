#include "WorkerPool.h"

#include <pthread.h>

#include <stdexcept>

#include "MutexLocker.h"

namespace qel {

WorkerPool::WorkerPool(std::size_t threads, const std::string& name) {
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this, name] {
                // The kernel keeps 15 characters of a thread's name.
                ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
                work();
            });
        }
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::post(Job job, std::size_t rank) {
    {
        MutexLocker lock(mutex_);
        if (stopping_) {
            throw std::logic_error("job posted to a stopped worker pool");
        }
        jobs_.emplace(rank, std::move(job));
    }
    wake_.notifyOne();
}

void WorkerPool::stop() {
    {
        MutexLocker lock(mutex_);
        stopping_ = true;
    }
    wake_.notifyAll();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::work() {
    for (;;) {
        Job job;
        {
            MutexLocker lock(mutex_);
            wake_.wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
        }
        job();
    }
}

}  // namespace qel
