#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace qel::test {

// A real Mosquitto broker on 127.0.0.1, on its own configuration in the
// directory and a free port. A port that another program took meanwhile
// ("Address already in use") makes it start again on another one.
class MqttBroker {
public:
    // access: the configuration lines of who may connect.
    explicit MqttBroker(const TempDir& dir, std::string access = "allow_anonymous true\n");

    bool started() const { return started_; }
    int port() const { return port_; }
    ChildProcess& process() { return *process_; }
    std::string log() const;

    // Ends the broker at once (SIGKILL), as a crash would.
    void kill();

    // Publishes with mosquitto_pub (QoS 1); its exit status.
    int publish(const std::string& topic, const std::string& payload) const;

private:
    bool start(const TempDir& dir);

    const std::string access_;
    int port_ = 0;
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

// mosquitto_sub on the broker, printing "<retained> <topic> <payload>" a
// line for each message of the topics. Ready once it has seen a message of
// its own on a topic of its own, so that nothing published afterwards is
// missed.
class MqttSubscriber {
public:
    MqttSubscriber(const MqttBroker& broker, const std::vector<std::string>& topics);

    bool ready() const { return ready_; }

    // Waits until the output holds the line (that many times).
    bool waitFor(const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 std::size_t occurrences = 1);

    // The output's lines of the topic ("<retained> <payload>" each).
    std::vector<std::string> messages(const std::string& topic) const;

    std::string output() const { return process_->output(); }

private:
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace qel::test
