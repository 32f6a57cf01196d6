#include "LensMotion.h"

#include "Console.h"
#include "MutexLocker.h"

namespace qel {

LensMotion::LensMotion(std::function<void()> moves) : moves_(std::move(moves)) {}

LensMotion::~LensMotion() {
    stop();
    thread_.join();
}

void LensMotion::start() {
    {
        MutexLocker lock(mutex_);
        running_ = true;
    }
    alive_ = true;
    thread_.start("qel-lens", [this] { run(); });
}

void LensMotion::run() {
    Console::line("[PROJCTRL] start");
    for (;;) {
        Request request{nullptr, nullptr};
        {
            MutexLocker lock(mutex_);
            work_.wait(mutex_, [this]() REQUIRES(mutex_) {
                return !running_ || movesDue_ || request_.motion != nullptr;
            });
            // A motion handed over before the stop is carried out still:
            // its waiter would wait for ever.
            if (request_.motion != nullptr) {
                request = request_;
            } else if (!running_) {
                break;
            } else {
                movesDue_ = false;
            }
        }
        if (request.motion != nullptr) {
            serve(request);
        } else {
            moves_();
        }
    }
    Console::line("[PROJCTRL] stop.");
    alive_ = false;
}

void LensMotion::serve(Request request) {
    (*request.motion)();
    {
        MutexLocker lock(mutex_);
        request_ = Request{nullptr, nullptr};
        requestDone_ = true;
    }
    done_.notifyOne();  // the command thread is the only waiter
}

void LensMotion::stop() {
    {
        MutexLocker lock(mutex_);
        running_ = false;
    }
    work_.notifyOne();  // the thread is the only waiter
}

void LensMotion::carryOut(const LensAxis& axis, const std::function<void()>& motion) {
    // The command's own console line comes before anything its motion prints.
    Console::flushDeferred();
    {
        MutexLocker lock(mutex_);
        if (running_) {
            request_ = Request{&axis, &motion};
            requestDone_ = false;
            work_.notifyOne();
            done_.wait(mutex_, [this]() REQUIRES(mutex_) { return requestDone_; });
            return;
        }
    }
    motion();
}

void LensMotion::wake() {
    {
        MutexLocker lock(mutex_);
        movesDue_ = true;
    }
    work_.notifyOne();
}

void LensMotion::yieldTo(const LensAxis& moving) {
    Request request{nullptr, nullptr};
    {
        MutexLocker lock(mutex_);
        if (request_.motion == nullptr || request_.axis == &moving) {
            return;
        }
        request = request_;
    }
    serve(request);
}

}  // namespace qel
