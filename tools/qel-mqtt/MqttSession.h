#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

struct mosquitto;
struct mosquitto_message;

namespace qel {

// One connection to the MQTT broker, kept up by its own thread (qel-mqtt):
// a broker that cannot be reached, or lost later, is tried again after 1 s,
// doubling to 60 s, and each change of the connection's state is logged
// once. The thread waits in the library's loop, which wakes only for the
// socket, a publish or the keepalive.
class MqttSession {
public:
    struct Settings {
        std::string host;
        int port = 1883;
        std::string caFile;
        std::string certFile;
        std::string keyFile;
        std::string userName;
        std::string password;
        std::string clientId;
        int keepalive = 60;
        std::string willTopic;  // retained, QoS 1
        std::string willPayload;
        std::vector<std::string> subscriptions;  // QoS 1
    };

    // Called on the session's thread: after each connection is made and its
    // subscriptions are asked for, and for each message received.
    struct Handler {
        virtual ~Handler() = default;
        virtual void connected() = 0;
        virtual void message(const std::string& topic, const std::string& payload) = 0;
    };

    static constexpr std::chrono::seconds firstRetry{1};
    static constexpr std::chrono::seconds lastRetry{60};
    // How long a connection may take to be accepted.
    static constexpr std::chrono::seconds connectTimeout{10};

    // Raises std::runtime_error when the library refuses the settings (a
    // TLS file it cannot use, for one).
    MqttSession(Settings settings, Handler& handler, std::function<void(const std::string&)> log);
    ~MqttSession();
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    void start();

    // QoS 1, from any thread. The number of the connection it went out on
    // (1 for the first); 0 when there is none (the message is not kept) or
    // the library refused it.
    unsigned publish(const std::string& topic, const std::string& payload, bool retain);

    // The number of the latest connection made.
    unsigned connection() const { return connection_.load(); }

    // Publishes the payload (retained) on the topic as the last message,
    // waits up to 2 s for the broker to take it, disconnects and ends the
    // thread. Nothing more is published afterwards.
    void stop(const std::string& topic, const std::string& payload);

    bool isConnected() const { return connected_.load(); }

private:
    static void onConnect(mosquitto*, void* self, int code);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);

    void run();
    // Logs the connection's state when it differs from the last one logged.
    void tell(const std::string& state);
    // Waits for the backoff, or less when stopping; false when stopping.
    bool pause(std::chrono::seconds delay);

    const Settings settings_;
    Handler& handler_;
    const std::function<void(const std::string&)> log_;
    mosquitto* client_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<unsigned> connection_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> lastMid_{-1};
    std::atomic<int> lastAcked_{-2};
    std::string refusal_;  // the broker's reason for refusing, on the thread
    std::string told_;     // the last state logged, on the thread
    Mutex mutex_;
    ConditionVariable wake_;
    bool stopAsked_ GUARDED_BY(mutex_) = false;
    Thread thread_;
};

}  // namespace qel
