#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "UdpClient.h"

namespace qel::test {

// The real qel binary run on a configuration in a temporary directory, with
// its own log file and a free port on 127.0.0.1, spoken to over UDP.
class Daemon {
public:
    // Writes <dir>/qel.cfg (logfile, lensmemory in dir, controlchannel on
    // port() and any further ports, then the given lines, which may name
    // other paths), starts the daemon and waits until its command queue runs.
    Daemon(const TempDir& dir, const std::string& configLines,
           const std::vector<int>& morePorts = {});
    ~Daemon();

    bool started() const { return started_; }
    int port() const { return port_; }
    const std::string& configPath() const { return configPath_; }
    const std::string& logPath() const { return logPath_; }
    const std::string& lensMemoryPath() const { return lensMemoryPath_; }
    ChildProcess& process() { return *process_; }
    std::string output() const { return process_->output(); }
    std::string log() const { return TempDir::read(logPath_); }

    void send(const std::string& text) const { client_.send(port_, text); }

    // The reply to "STATUS"; empty when none comes.
    std::string status() const;

    // Asks "STATUS" every 10 ms until the reply is the expected one; the last
    // reply.
    std::string waitForStatus(const std::string& expected,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // "QUIT", then the exit status.
    int quit();

private:
    int port_;
    std::string logPath_;
    std::string lensMemoryPath_;
    std::string configPath_;
    UdpClient client_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

}  // namespace qel::test
