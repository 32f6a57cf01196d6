#include "MqttSession.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "MutexLocker.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

std::string reasonOf(int code) {
    if (code == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(code);
}

void check(int code, const std::string& what) {
    if (code != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error(what + ": " + reasonOf(code));
    }
}

}  // namespace

MqttSession::MqttSession(Settings settings, Handler& handler,
                         std::function<void(const std::string&)> log)
    : settings_(std::move(settings)), handler_(handler), log_(std::move(log)) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    // A clean session: commands published while the bridge was away are
    // not carried out late.
    client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (!client_) {
        throw std::runtime_error("cannot create the MQTT client: " +
                                 std::string(std::strerror(errno)));
    }
    try {
        // Publishes come from other threads; only this session's thread
        // touches the socket.
        check(mosquitto_threaded_set(client_, true), "MQTT threads");
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (!settings_.caFile.empty()) {
            check(mosquitto_tls_set(
                      client_, settings_.caFile.c_str(), nullptr,
                      settings_.certFile.empty() ? nullptr : settings_.certFile.c_str(),
                      settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str(), nullptr),
                  "TLS files");
        }
        if (!settings_.userName.empty()) {
            check(mosquitto_username_pw_set(
                      client_, settings_.userName.c_str(),
                      settings_.password.empty() ? nullptr : settings_.password.c_str()),
                  "user name");
        }
        check(mosquitto_will_set(client_, settings_.willTopic.c_str(),
                                 static_cast<int>(settings_.willPayload.size()),
                                 settings_.willPayload.data(), 1, true),
              "last will");
    } catch (...) {
        mosquitto_destroy(client_);
        throw;
    }
    mosquitto_connect_callback_set(client_, &MqttSession::onConnect);
    mosquitto_message_callback_set(client_, &MqttSession::onMessage);
    mosquitto_publish_callback_set(client_, &MqttSession::onPublish);
}

MqttSession::~MqttSession() {
    {
        MutexLocker lock(mutex_);
        stopAsked_ = true;
    }
    stopping_ = true;
    wake_.notifyAll();
    thread_.join();
    mosquitto_destroy(client_);
}

void MqttSession::start() {
    thread_.start("qel-mqtt", [this] { run(); });
}

unsigned MqttSession::publish(const std::string& topic, const std::string& payload, bool retain) {
    if (stopping_ || !connected_) {
        return 0;
    }
    const unsigned connection = connection_;
    return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS
               ? connection
               : 0;
}

void MqttSession::stop(const std::string& topic, const std::string& payload) {
    // Set before the publish wakes the loop, so that the loop, once woken,
    // sees it and does not wait again.
    const bool wasStopping = stopping_.exchange(true);
    if (!wasStopping && connected_) {
        int mid = -1;
        if (mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
            lastMid_ = mid;
        }
    }
    {
        MutexLocker lock(mutex_);
        stopAsked_ = true;
    }
    // A pause waits on the condition.
    wake_.notifyAll();
    thread_.join();
}

void MqttSession::onConnect(mosquitto*, void* self, int code) {
    auto& session = *static_cast<MqttSession*>(self);
    if (code != 0) {
        session.refusal_ = mosquitto_connack_string(code);
        return;
    }
    for (const auto& topic : session.settings_.subscriptions) {
        mosquitto_subscribe(session.client_, nullptr, topic.c_str(), 1);
    }
    ++session.connection_;
    session.connected_ = true;
    session.tell("connected to the broker " + session.settings_.host + ":" +
                 std::to_string(session.settings_.port));
    session.handler_.connected();
}

void MqttSession::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& session = *static_cast<MqttSession*>(self);
    if (session.stopping_ || !message->topic) {
        return;
    }
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload ? static_cast<std::size_t>(message->payloadlen) : 0);
    session.handler_.message(message->topic, payload);
}

void MqttSession::onPublish(mosquitto*, void* self, int mid) {
    static_cast<MqttSession*>(self)->lastAcked_ = mid;
}

void MqttSession::tell(const std::string& state) {
    if (state != told_) {
        told_ = state;
        log_(state);
    }
}

bool MqttSession::pause(std::chrono::seconds delay) {
    MutexLocker lock(mutex_);
    wake_.waitUntil(mutex_, Clock::now() + delay, [this]() REQUIRES(mutex_) { return stopAsked_; });
    return !stopAsked_;
}

void MqttSession::run() {
    const std::string broker = settings_.host + ":" + std::to_string(settings_.port);
    auto retry = firstRetry;
    bool first = true;
    while (!stopping_) {
        refusal_.clear();
        const int started = first ? mosquitto_connect_async(client_, settings_.host.c_str(),
                                                            settings_.port, settings_.keepalive)
                                  : mosquitto_reconnect_async(client_);
        first = false;
        int code = started;
        const auto deadline = Clock::now() + connectTimeout;
        while (code == MOSQ_ERR_SUCCESS && !stopping_) {
            int timeout = 3600 * 1000;  // the library wakes for the keepalive itself
            if (!connected_) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    code = MOSQ_ERR_TIMEOUT;
                    break;
                }
                // A stop while connecting is seen within a second.
                timeout = static_cast<int>(std::min<long long>(left.count(), 1000));
            }
            code = mosquitto_loop(client_, timeout, 1);
            if (connected_) {
                retry = firstRetry;
            }
        }
        if (stopping_) {
            break;
        }
        std::string reason = !refusal_.empty()          ? refusal_
                             : code == MOSQ_ERR_TIMEOUT ? "no answer in time"
                                                        : reasonOf(code);
        const bool wasConnected = connected_.exchange(false);
        tell(wasConnected ? "lost the broker " + broker + " (" + reason +
                                "); trying again, at most every 60 s"
                          : "cannot reach the broker " + broker + " (" + reason +
                                "); trying again, at most every 60 s");
        if (!pause(retry)) {
            break;
        }
        retry = std::min(retry * 2, std::chrono::seconds(lastRetry));
    }
    if (connected_) {
        // The last message out, then a clean end (which the broker does not
        // answer with the last will).
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (lastMid_ >= 0 && lastAcked_ != lastMid_ && Clock::now() < deadline &&
               mosquitto_loop(client_, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
        mosquitto_disconnect(client_);
        mosquitto_loop(client_, 100, 1);
        connected_ = false;
    }
}

}  // namespace qel
