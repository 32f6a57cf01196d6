#pragma once

#include <functional>
#include <string>
#include <thread>

namespace qel {

// A worker's thread, held as a member: declared last in its owner, it is
// destroyed first and waits for the body, so that the body never outlives
// the members it uses. The owner makes the body return (a stop flag, a
// shut-down socket) before that. Every thread gets a name, shown by top -H,
// ps -L and a debugger.
class Thread {
public:
    // Linux keeps at most this many characters of a thread's name.
    static constexpr std::size_t maxName = 15;

    Thread() = default;
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs the body on a new thread with the name (cut to maxName), after
    // waiting for an earlier one; SIGTERM, SIGINT and SIGHUP stay blocked in
    // it. Raises std::system_error when the thread cannot be created.
    void start(const std::string& name, std::function<void()> body);

    // Waits for the body to return; at once when none runs. Never called
    // from the thread itself.
    void join();

private:
    std::thread thread_;
};

}  // namespace qel
