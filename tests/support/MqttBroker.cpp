#include "MqttBroker.h"

#include <signal.h>

#include <atomic>

#include "UdpClient.h"

namespace qel::test {

namespace {

std::string portText(int port) {
    return std::to_string(port);
}

}  // namespace

MqttBroker::MqttBroker(const TempDir& dir) {
    for (int attempt = 0; attempt < 10 && !start(dir); ++attempt) {
    }
}

bool MqttBroker::start(const TempDir& dir) {
    port_ = UdpClient::freePort();
    const std::string config = dir.write(
        "mosquitto.conf", "listener " + portText(port_) +
                              " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                              "log_dest stdout\nlog_type error\nlog_type warning\n"
                              "log_type notice\nlog_type information\n");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config});
    started_ = process_->waitForOutput(" running\n", std::chrono::seconds(10));
    return started_ || process_->output().find("Address already in use") == std::string::npos;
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
    std::vector<std::string> argv = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                     portText(broker.port()), "-q", "1", "-F", "%r %t %p",
                                     "-t", probe};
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
