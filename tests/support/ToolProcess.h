#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace qel::test {

// A command-line tool run as a child process, its standard output captured
// as it comes and its standard error kept apart in a file of its own
// directory. The tool runs under the child's process id, so signals sent
// to it reach the tool itself.
class ToolProcess {
public:
    // Starts the binary with the arguments. Throws when it cannot.
    ToolProcess(const std::string& binary, const std::vector<std::string>& arguments);

    ChildProcess& process() { return *process_; }
    int wait() { return process_->wait(); }
    std::string output() const { return process_->output(); }
    // What the tool wrote to standard error so far.
    std::string errors() const { return TempDir::read(errorFile_); }

    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    // Runs the tool to its end.
    static Result run(const std::string& binary, const std::vector<std::string>& arguments);

private:
    TempDir dir_;
    std::string errorFile_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace qel::test
