#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "UniqueFd.h"

namespace qel::test {

// A real program run as a child process, its standard output captured
// through a pipe (standard error stays the test's, so that sanitizer reports
// show in the test log).
class ChildProcess {
public:
    // Starts the program (argv[0] is its path). Throws when it cannot.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the output to its end, then waits for the exit: the exit status,
    // or 128 + signal number when a signal ended the child.
    int wait();

    // Everything the child wrote to standard output so far.
    const std::string& output() const { return output_; }

    // Runs the program to its end.
    struct Result {
        int status;
        std::string output;
    };
    static Result run(const std::vector<std::string>& argv);

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string output_;
    int status_ = -1;
};

}  // namespace qel::test
