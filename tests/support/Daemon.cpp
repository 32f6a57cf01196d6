#include "Daemon.h"

#include <thread>

#include "TargetProgram.h"

namespace qel::test {

Daemon::Daemon(const TempDir& dir, const std::string& configLines,
               const std::vector<int>& morePorts)
    : port_(UdpClient::freePort()),
      logPath_(dir.file("qel.log")),
      lensMemoryPath_(dir.file("lensmemory.cfg")) {
    std::string interfaces = "127.0.0.1:" + std::to_string(port_);
    for (const int port : morePorts) {
        interfaces += ", 127.0.0.1:" + std::to_string(port);
    }
    configPath_ =
        dir.write("qel.cfg", "logfile = " + logPath_ + "\nlensmemory = " + lensMemoryPath_ +
                                 "\ncontrolchannel = " + interfaces + "\n" + configLines);
    process_ = std::make_unique<ChildProcess>(TargetProgram::command({QEL_BINARY, configPath_}));
    started_ = process_->waitForOutput("[CMDQ] start\n");
}

Daemon::~Daemon() = default;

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
