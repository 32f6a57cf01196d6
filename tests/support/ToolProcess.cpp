#include "ToolProcess.h"

#include "TargetProgram.h"

namespace qel::test {

ToolProcess::ToolProcess(const std::string& binary, const std::vector<std::string>& arguments)
    : errorFile_(dir_.file("stderr")) {
    // exec keeps the shell's process id for the tool (or its emulator).
    std::vector<std::string> argv = {"/bin/sh", "-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh",
                                     errorFile_};
    std::vector<std::string> tool = {binary};
    tool.insert(tool.end(), arguments.begin(), arguments.end());
    for (auto& word : TargetProgram::command(tool)) {
        argv.push_back(std::move(word));
    }
    process_ = std::make_unique<ChildProcess>(argv);
}

ToolProcess::Result ToolProcess::run(const std::string& binary,
                                     const std::vector<std::string>& arguments) {
    ToolProcess tool(binary, arguments);
    const int status = tool.wait();
    return {status, tool.output(), tool.errors()};
}

}  // namespace qel::test
