#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "BridgeMessages.h"
#include "MqttConfig.h"
#include "MqttSession.h"
#include "Mutex.h"
#include "RecentCommands.h"

namespace qel {

class DaemonClient;

// The daemon on the broker: its state on <base>/state whenever WATCH
// reports a change, <base>/availability, the commands of <base>/command and
// <group>/command carried out through the control channel with their
// results on <base>/result, and Home Assistant's discovery configurations.
class Bridge : private MqttSession::Handler {
public:
    // How long a command may take to its outcome (a lens move, a memory
    // load wait until the lens is still).
    static constexpr std::chrono::seconds commandTimeout{300};
    static constexpr std::chrono::seconds stateTimeout{2};

    using Log = std::function<void(const std::string&)>;

    // Raises std::runtime_error when the daemon's address or the broker's
    // settings cannot be used.
    Bridge(const MqttConfig& config, Log log);
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Connects to the broker and follows the daemon.
    void start();

    // Publishes "offline", leaves the broker and stops following.
    void stop();

private:
    void connected() override;
    void message(const std::string& topic, const std::string& payload) override;

    void answering(bool answering);
    // Asks for the state; while an answer is awaited, asks once more after it.
    void fetchState();
    void stateArrived(const std::string* state);
    // Publishes the retained topics (state, availability, discovery) whose
    // payload changed or that the broker's current connection has not had.
    // Only on the client's thread, so that they go out in order.
    void sync();
    void publishResult(const std::string& result);
    void carryOut(const std::string& id, const std::string& line);

    const std::string base_;
    const BridgeMessages::Topics topics_;
    const int watchLease_;
    const Log log_;
    RecentCommands recent_;

    Mutex mutex_;
    std::string state_ GUARDED_BY(mutex_);  // the last STATE, without its line feed
    bool answering_ GUARDED_BY(mutex_) = true;
    bool fetching_ GUARDED_BY(mutex_) = false;
    bool fetchAgain_ GUARDED_BY(mutex_) = false;
    struct Published {
        std::string payload;
        unsigned connection = 0;
    };
    std::map<std::string, Published> published_ GUARDED_BY(mutex_);  // by topic

    // The client stops before the session goes: its callbacks publish.
    std::unique_ptr<MqttSession> session_;
    std::unique_ptr<DaemonClient> client_;
};

}  // namespace qel
