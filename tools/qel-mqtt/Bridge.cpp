#include "Bridge.h"

#include <ctime>
#include <utility>
#include <vector>

#include "CommandPayload.h"
#include "DaemonClient.h"
#include "MutexLocker.h"

namespace qel {

namespace {

std::string withoutLineFeed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

const char* outcomeName(DaemonClient::Kind kind) {
    switch (kind) {
        case DaemonClient::Kind::ok:
        case DaemonClient::Kind::reply:
            return "ok";
        case DaemonClient::Kind::dropped:
            return "dropped";
        case DaemonClient::Kind::refused:
            return "refused";
        case DaemonClient::Kind::failed:
        case DaemonClient::Kind::noAnswer:
            break;
    }
    return "failed";
}

MqttSession::Settings sessionSettings(const MqttConfig& config) {
    MqttSession::Settings settings;
    settings.host = config.brokerHost;
    settings.port = config.brokerPort;
    settings.caFile = config.caFile;
    settings.certFile = config.certFile;
    settings.keyFile = config.keyFile;
    settings.userName = config.userName;
    settings.password = config.password;
    settings.clientId = config.clientId;
    settings.keepalive = config.keepalive;
    settings.willTopic = config.baseTopic + "/availability";
    settings.willPayload = "offline";
    settings.subscriptions = {config.baseTopic + "/command", config.groupTopic + "/command"};
    return settings;
}

}  // namespace

Bridge::Bridge(const MqttConfig& config, Log log)
    : base_(config.baseTopic),
      topics_{config.baseTopic, config.discoveryPrefix, BridgeMessages::nodeId(config.baseTopic),
              config.slots},
      watchLease_(config.watchLease),
      log_(std::move(log)) {
    session_ = std::make_unique<MqttSession>(sessionSettings(config),
                                             static_cast<MqttSession::Handler&>(*this), log_);
    client_ = std::make_unique<DaemonClient>(config.controlHost, config.controlPort);
}

Bridge::~Bridge() {
    stop();
}

void Bridge::start() {
    client_->follow([this](const std::string&) { fetchState(); },
                    [this](bool answering) { this->answering(answering); }, watchLease_);
    session_->start();
}

void Bridge::stop() {
    if (session_) {
        session_->stop(base_ + "/availability", "offline");
    }
    if (client_) {
        client_->stop();
    }
}

void Bridge::connected() {
    // The retained topics go out again from the client's thread.
    fetchState();
}

void Bridge::answering(bool answering) {
    {
        MutexLocker lock(mutex_);
        answering_ = answering;
    }
    log_(answering ? "the daemon answers again" : "no answer from the daemon");
    if (answering) {
        fetchState();
    } else {
        sync();
    }
}

void Bridge::fetchState() {
    {
        MutexLocker lock(mutex_);
        if (fetching_) {
            fetchAgain_ = true;
            return;
        }
        fetching_ = true;
    }
    client_->callAsync("STATE", stateTimeout, [this](DaemonClient::Outcome outcome) {
        if (outcome.kind == DaemonClient::Kind::reply) {
            const std::string state = withoutLineFeed(outcome.text);
            stateArrived(&state);
        } else {
            stateArrived(nullptr);
        }
    });
}

void Bridge::stateArrived(const std::string* state) {
    bool again = false;
    {
        MutexLocker lock(mutex_);
        if (state) {
            state_ = *state;
        }
        fetching_ = false;
        again = fetchAgain_;
        fetchAgain_ = false;
    }
    sync();
    if (again) {
        fetchState();
    }
}

void Bridge::sync() {
    const unsigned connection = session_->connection();
    std::vector<std::pair<std::string, std::string>> due;
    {
        MutexLocker lock(mutex_);
        std::vector<std::pair<std::string, std::string>> wanted;
        if (!state_.empty()) {
            wanted = BridgeMessages::discovery(topics_, state_);
            wanted.emplace_back(base_ + "/state", state_);
        }
        wanted.emplace_back(base_ + "/availability",
                            answering_ && !state_.empty() ? "online" : "offline");
        for (auto& [topic, payload] : wanted) {
            const auto it = published_.find(topic);
            if (it == published_.end() || it->second.payload != payload ||
                it->second.connection != connection) {
                due.emplace_back(std::move(topic), std::move(payload));
            }
        }
    }
    for (auto& [topic, payload] : due) {
        const unsigned sent = session_->publish(topic, payload, true);
        if (sent != 0) {
            MutexLocker lock(mutex_);
            published_[topic] = Published{std::move(payload), sent};
        }
    }
}

void Bridge::publishResult(const std::string& result) {
    session_->publish(base_ + "/result", result, false);
}

void Bridge::message(const std::string&, const std::string& payload) {
    const CommandPayload command = CommandPayload::read(payload);
    if (!command.accepted()) {
        const bool text =
            payload.size() <= CommandPayload::maxBytes && CommandPayload::isUtf8(payload);
        const std::string shown = withoutLineFeed(payload);
        publishResult(BridgeMessages::result(text ? &shown : nullptr, command.id, "refused",
                                             command.refusal, "", std::time(nullptr)));
        return;
    }
    if (!command.id.empty()) {
        std::string earlier;
        switch (recent_.admit(command.id, earlier)) {
            case RecentCommands::Seen::pending:
                return;  // its result follows once it is known
            case RecentCommands::Seen::done:
                publishResult(earlier);
                return;
            case RecentCommands::Seen::fresh:
                break;
        }
    }
    carryOut(command.id, command.line);
}

void Bridge::carryOut(const std::string& id, const std::string& line) {
    client_->callAsync(line, commandTimeout, [this, id, line](DaemonClient::Outcome outcome) {
        std::string reason;
        std::string reply;
        switch (outcome.kind) {
            case DaemonClient::Kind::reply:
                reply = withoutLineFeed(outcome.text);
                break;
            case DaemonClient::Kind::noAnswer:
                reason = "no answer from the daemon within " +
                         std::to_string(commandTimeout.count()) + " s" +
                         (outcome.text.empty() ? "" : " (" + outcome.text + ")");
                break;
            default:
                reason = outcome.text;
        }
        const std::string result = BridgeMessages::result(&line, id, outcomeName(outcome.kind),
                                                          reason, reply, std::time(nullptr));
        if (!id.empty()) {
            recent_.finish(id, result);
        }
        publishResult(result);
        // What it changed shows at once, even when the status line did not
        // change for long enough to be pushed.
        fetchState();
    });
}

}  // namespace qel
