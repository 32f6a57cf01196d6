#include "Qel.h"

#include "CommandQueue.h"
#include "ControlChannelListener.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorControl.h"
#include "ProjectorDefinitionFile.h"
#include "SenderAllowList.h"
#include "SerialSettings.h"
#include "Status.h"

namespace qel {

Qel::Qel(std::shared_ptr<MainConfig> mainConfig) : mainConfig_(std::move(mainConfig)) {
    init();
}

Qel::~Qel() {
    if (!shutDown_) {
        shutdown();
    }
    commandQueue_.reset();
    projectorControl_.reset();
    listeners_.clear();
    mainConfig_.reset();
}

void Qel::init() {
    Logger::setFile(mainConfig_->getLogFile());
    Logger::log("-- QEL logging start --");
    // Checked before the serial port is opened: a malformed entry stops the start.
    const auto allowList = std::make_shared<const SenderAllowList>(
        SenderAllowList::parse(mainConfig_->getString("controlchannel.allow")));

    {
        ProjectorDefinitionFile definitions(mainConfig_->getDefinitionFile());
        const auto model = definitions.getProjector(mainConfig_->getProjector());
        if (!model) {
            Status::setDumb(true);
            if (mainConfig_->getInt("serial.debug", 0) == 2) {
                Status::setDebug(true);
            }
        } else {
            const auto settings = definitions.getSerialSettings(mainConfig_->getProjector());
            settings->load(*mainConfig_);
            model->connect(settings);
            model->applyOverrides(mainConfig_->getCommands());
            if (settings->debug() > 0) {
                definitions.dump();
            }
            projectorControl_ = std::make_shared<ProjectorControl>(model, mainConfig_);
            // Handed over here rather than by the projector control itself, so
            // that the lens layer never calls up into the control channel.
            Status::setAxes(projectorControl_->axes());
        }
    }

    commandQueue_ = std::make_shared<CommandQueue>(projectorControl_);
    commandQueue_->setRestartCallback([this] { restartRequested_ = true; });
    for (const auto& interface : mainConfig_->getControlChannels()) {
        listeners_.push_back(
            std::make_shared<ControlChannelListener>(interface, commandQueue_, allowList));
    }
}

void Qel::run() {
    for (;;) {
        for (const auto& listener : listeners_) {
            listener->start();
        }
        if (projectorControl_) {
            projectorControl_->start();
        }
        commandQueue_->startAndJoin();
        if (!restartRequested_) {
            return;
        }
        restart();
    }
}

void Qel::restart() {
    Logger::log("QEL restarting...", true);
    shutdown();
    mainConfig_->reload();
    init();
    shutDown_ = false;
    restartRequested_ = false;
}

void Qel::shutdown() {
    if (shutDown_) {
        return;
    }
    commandQueue_.reset();
    for (const auto& listener : listeners_) {
        listener->close();  // wakes and waits for its thread
    }
    listeners_.clear();
    Status::reset();
    if (projectorControl_) {
        // The clock's thread is waited for, not polled; told to stop as well,
        // so that a shutdown without "QUIT" cannot wait for ever.
        projectorControl_->stop();
        projectorControl_->join();
    }
    projectorControl_.reset();
    Logger::log("-- QEL logging end --");
    shutDown_ = true;
}

}  // namespace qel
