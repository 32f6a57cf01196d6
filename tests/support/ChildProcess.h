#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UniqueFd.h"

namespace qel::test {

// A real program run as a child process, its standard output captured
// through a pipe as it comes (standard error stays the test's, so that
// sanitizer reports show in the test log).
class ChildProcess {
public:
    // Starts the program (argv[0] is its path). Throws when it cannot.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // The same with the descriptor as its standard output, not captured.
    ChildProcess(const std::vector<std::string>& argv, int standardOutput);
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the exit: the exit status, or 128 + signal number when a
    // signal ended the child. The output is complete afterwards.
    int wait();

    // Whether the child has ended, without waiting; reaped then, as by wait().
    bool exited();

    // Waits until the output holds the text (that many times); false after
    // the time-out or when the output ended without it.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::size_t occurrences = 1);

    // Everything the child wrote to standard output so far.
    std::string output() const;

    pid_t pid() const { return pid_; }

    // Runs the program to its end.
    struct Result {
        int status;
        std::string output;
    };
    static Result run(const std::vector<std::string>& argv);

private:
    void spawn(const std::vector<std::string>& argv, int standardOutput);
    void readOutput();
    void reaped(int raw);

    pid_t pid_ = -1;
    UniqueFd out_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    std::thread reader_;
    int status_ = -1;
};

}  // namespace qel::test
