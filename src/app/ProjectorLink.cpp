#include "ProjectorLink.h"

#include <stdexcept>

#include "Command.h"
#include "Logger.h"
#include "SerialConnector.h"
#include "SerialSettings.h"

namespace qel {

ProjectorLink::ProjectorLink(Projector model, std::unique_ptr<SerialConnector> connector,
                             Logger& log)
    : model_(std::move(model)), connector_(std::move(connector)), log_(log) {}

ProjectorLink::~ProjectorLink() = default;

bool ProjectorLink::send(const Command& command) {
    std::string failure;
    return sendReporting(command, failure);
}

bool ProjectorLink::sendReporting(const Command& command, std::string& failure) {
    if (!model_.hasCommand(command.name())) {
        return true;
    }
    std::string bytes;
    try {
        bytes = model_.build(command);
    } catch (const std::exception& error) {
        log_.log("- dropped command " + command.text() + " for projector " + model_.name() + ": " +
                     error.what(),
                 true);
        return true;
    }
    return connector_->send(bytes, &failure);
}

bool ProjectorLink::sendRaw(const std::string& bytes) {
    return connector_->send(bytes);
}

bool ProjectorLink::sendRawReporting(const std::string& bytes, std::string& failure) {
    return connector_->send(bytes, &failure);
}

bool ProjectorLink::isOffline() const {
    return connector_->isOffline();
}

void ProjectorLink::setDelay(int milliseconds) {
    connector_->settings().setDelay(milliseconds);
}

void ProjectorLink::stop() {
    connector_->stop();
}

void ProjectorLink::setOnLineLost(std::function<void()> callback) {
    connector_->setOnLost(std::move(callback));
}

}  // namespace qel
