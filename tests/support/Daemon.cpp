#include "Daemon.h"

#include <algorithm>
#include <thread>

#include "TargetProgram.h"

namespace qel::test {

Daemon::Daemon(const TempDir& dir, const std::string& configLines, const Interfaces& interfaces,
               int console, const std::vector<std::string>& launcher)
    : logPath_(dir.file("qel.log")), lensMemoryPath_(dir.file("lensmemory.cfg")) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (start(dir, configLines, interfaces, console, launcher)) {
            return;
        }
    }
}

Daemon::Daemon(const TempDir& dir, const std::string& configLines)
    : Daemon(dir, configLines, Interfaces{}) {}

Daemon::~Daemon() = default;

bool Daemon::start(const TempDir& dir, const std::string& configLines, const Interfaces& interfaces,
                   int console, const std::vector<std::string>& launcher) {
    ports_.clear();
    std::string list;
    while (ports_.size() < interfaces.count) {
        const int port = UdpClient::freePort();
        if (std::find(ports_.begin(), ports_.end(), port) != ports_.end()) {
            continue;
        }
        list += (ports_.empty() ? "" : ", ") + interfaces.address + ":" + std::to_string(port);
        ports_.push_back(port);
    }
    configPath_ = dir.write("qel.cfg", "logfile = " + logPath_ + "\nlensmemory = " +
                                           lensMemoryPath_ + "\ncontrolchannel = " + list + "\n" +
                                           configLines);
    auto command = launcher;
    for (auto& item : TargetProgram::command({QEL_BINARY, configPath_})) {
        command.push_back(std::move(item));
    }
    if (console < 0) {
        process_ = std::make_unique<ChildProcess>(command);
        started_ = process_->waitForOutput("[CMDQ] start\n");
        return started_ ||
               process_->output().find("socket bind failed: Address already in use") ==
                   std::string::npos;
    }
    // The console is not seen here: a start that ended with status 1 counts as
    // a port taken.
    process_ = std::make_unique<ChildProcess>(command, console);
    started_ = answers();
    return started_ || !process_->exited() || process_->wait() != 1;
}

bool Daemon::answers() {
    for (int attempt = 0; attempt < 100 && !process_->exited(); ++attempt) {
        client_.send(port(), "STATUS");
        if (client_.receive(std::chrono::milliseconds(100))) {
            // Late answers to the earlier questions are no one's.
            while (client_.receive(std::chrono::milliseconds(20))) {
            }
            return true;
        }
    }
    return false;
}

std::string Daemon::status() const {
    send("STATUS");
    return client_.receive().value_or("");
}

std::string Daemon::waitForStatus(const std::string& expected,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply = status();
    while (reply != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply = status();
    }
    return reply;
}

int Daemon::quit() {
    send("QUIT");
    return process_->wait();
}

}  // namespace qel::test
