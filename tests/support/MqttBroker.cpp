#include "MqttBroker.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include "UdpClient.h"

namespace qel::test {

namespace {

std::string portText(int port) {
    return std::to_string(port);
}

}  // namespace

MqttBroker::MqttBroker(const TempDir& dir, std::string access) : access_(std::move(access)) {
    for (int attempt = 0; attempt < 10 && !start(dir); ++attempt) {
    }
}

bool MqttBroker::start(const TempDir& dir) {
    port_ = UdpClient::freePort();
    const std::string config =
        dir.write("mosquitto.conf", "listener " + portText(port_) + " 127.0.0.1\n" + access_ +
                                        // As root it would read its files as mosquitto.
                                        "user root\npersistence false\n"
                                        "log_dest stderr\nlog_type error\nlog_type warning\n"
                                        "log_type notice\nlog_type information\n");
    // Its log to a file, unbuffered, unlike its standard output into a pipe.
    log_ = dir.file("mosquitto.log");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "exec /usr/sbin/mosquitto -c \"$1\" 2>\"$2\"", "sh", config, log_});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(" running\n") != std::string::npos) {
            started_ = true;
            return true;
        }
        if (process_->exited()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return log().find("Address already in use") == std::string::npos;
}

std::string MqttBroker::log() const {
    return TempDir::read(log_);
}

void MqttBroker::kill() {
    ::kill(process_->pid(), SIGKILL);
    process_->wait();
}

int MqttBroker::publish(const std::string& topic, const std::string& payload) const {
    return ChildProcess::run({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", portText(port_),
                              "-q", "1", "-t", topic, "-m", payload})
        .status;
}

MqttSubscriber::MqttSubscriber(const MqttBroker& broker, const std::vector<std::string>& topics) {
    static std::atomic<int> count{0};
    const std::string probe = "probe/" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    std::vector<std::string> argv = {"/usr/bin/mosquitto_sub",
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     portText(broker.port()),
                                     "-q",
                                     "1",
                                     "-F",
                                     "%r %t %p",
                                     "-t",
                                     probe};
    for (const auto& topic : topics) {
        argv.push_back("-t");
        argv.push_back(topic);
    }
    process_ = std::make_unique<ChildProcess>(argv);
    for (int attempt = 0; attempt < 50 && !ready_; ++attempt) {
        broker.publish(probe, "ready");
        ready_ = process_->waitForOutput("0 " + probe + " ready\n", std::chrono::milliseconds(200));
    }
}

bool MqttSubscriber::waitFor(const std::string& line, std::chrono::milliseconds timeout,
                             std::size_t occurrences) {
    return process_->waitForOutput(line + "\n", timeout, occurrences);
}

std::vector<std::string> MqttSubscriber::messages(const std::string& topic) const {
    std::vector<std::string> found;
    const std::string out = process_->output();
    std::size_t from = 0;
    while (from < out.size()) {
        auto end = out.find('\n', from);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(from, end - from);
        from = end + 1;
        if (line.size() > 2 && line.compare(2, topic.size() + 1, topic + " ") == 0) {
            found.push_back(line.substr(0, 1) + " " + line.substr(2 + topic.size() + 1));
        }
    }
    return found;
}

}  // namespace qel::test
