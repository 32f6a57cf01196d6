#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "UdpClient.h"

namespace qel::test {

// The real qel binary run on a configuration in a temporary directory, with
// its own log file and free ports, spoken to over UDP.
class Daemon {
public:
    // Where the control channel listens: that many interfaces on the address
    // ("*" for every address), each on a free port of its own.
    struct Interfaces {
        std::string address = "127.0.0.1";
        std::size_t count = 1;
    };

    // Writes <dir>/qel.cfg (logfile, lensmemory in dir, controlchannel on
    // ports(), then the given lines, which may name other paths), starts the
    // daemon and waits until its command queue runs (with a console
    // descriptor, not captured then: until it answers STATUS). A port that
    // another program took meanwhile ("Address already in use") makes it
    // start again on new ones. A launcher goes before the daemon's command
    // line: a program that sets up the daemon's surroundings, then runs the
    // rest in its own process (exec), so that pid() is the daemon's.
    Daemon(const TempDir& dir, const std::string& configLines, const Interfaces& interfaces,
           int console = -1, const std::vector<std::string>& launcher = {});
    Daemon(const TempDir& dir, const std::string& configLines);
    ~Daemon();

    bool started() const { return started_; }
    int port() const { return ports_.front(); }
    const std::vector<int>& ports() const { return ports_; }
    const std::string& configPath() const { return configPath_; }
    const std::string& logPath() const { return logPath_; }
    const std::string& lensMemoryPath() const { return lensMemoryPath_; }
    ChildProcess& process() { return *process_; }
    std::string output() const { return process_->output(); }
    std::string log() const { return TempDir::read(logPath_); }

    void send(const std::string& text) const { client_.send(port(), text); }

    // The reply to "STATUS"; empty when none comes.
    std::string status() const;

    // Asks "STATUS" every 10 ms until the reply is the expected one; the last
    // reply.
    std::string waitForStatus(const std::string& expected,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // "QUIT", then the exit status.
    int quit();

private:
    // Starts the daemon on new ports; false when its bind found a port taken.
    bool start(const TempDir& dir, const std::string& configLines, const Interfaces& interfaces,
               int console, const std::vector<std::string>& launcher);
    // Asks "STATUS" until the daemon answers or ends, for up to 10 s.
    bool answers();

    std::string logPath_;
    std::string lensMemoryPath_;
    std::string configPath_;
    UdpClient client_;
    std::vector<int> ports_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

}  // namespace qel::test
