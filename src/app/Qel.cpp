#include "Qel.h"

#include "Command.h"
#include "CommandExecutor.h"
#include "CommandQueue.h"
#include "ControlChannelListener.h"
#include "LensMemory.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "ProjectorLink.h"
#include "SenderAllowList.h"
#include "SerialConnector.h"
#include "SerialSettings.h"
#include "SignalWatcher.h"
#include "Status.h"
#include "WholeFile.h"

namespace qel {

Qel::Qel(std::shared_ptr<MainConfig> mainConfig, SignalWatcher& signals)
    : mainConfig_(std::move(mainConfig)), signals_(signals) {
    init();
}

Qel::~Qel() {
    if (!shutDown_) {
        shutdown();
    }
    commandQueue_.reset();
    commandExecutor_.reset();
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
            const LineSettings& line = model->line();
            const auto settings = std::make_shared<SerialSettings>(
                line.bytesize, line.stopbits, line.parity, line.baudrate, line.timeout, line.delay);
            settings->load(*mainConfig_);
            auto connector = std::make_unique<SerialConnector>(settings);
            model->applyOverrides(mainConfig_->getCommands());
            if (settings->debug() > 0) {
                definitions.dump();
            }
            link_ = std::make_unique<ProjectorLink>(std::move(*model), std::move(connector));
            // Left by writes that a kill interrupted; nothing writes the file now.
            const std::size_t leftovers =
                WholeFile::removeTemporaries(mainConfig_->getLensMemoryFile());
            if (leftovers > 0) {
                Logger::echo("[LENSMEM] ",
                             "removed " + std::to_string(leftovers) + " leftover temporary files");
            }
            commandExecutor_ = std::make_shared<CommandExecutor>(*link_, *mainConfig_);
            link_->setOnLineLost([executor = commandExecutor_.get()] { executor->lineLost(); });
            // Handed over here rather than by the projector control itself, so
            // that the lens layer never calls up into the control channel.
            Status::setAxes(commandExecutor_->axes());
        }
    }

    commandQueue_ = std::make_shared<CommandQueue>(commandExecutor_);
    commandQueue_->setRestartCallback([this] { restartRequested_ = true; });
    commandQueue_->setEndCallback([&signals = signals_] { signals.wake(); });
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
        if (commandExecutor_) {
            commandExecutor_->start();
        }
        commandQueue_->start();
        notifier_.notify("READY=1");
        waitForQueue();
        commandQueue_->join();
        if (!restartRequested_ || stopping_) {
            if (!stopping_) {
                notifier_.notify("STOPPING=1");
            }
            return;
        }
        notifier_.notify("RELOADING=1");
        restart();
    }
}

void Qel::waitForQueue() {
    for (;;) {
        const char* signalName = "";
        switch (signals_.wait(signalName)) {
            case SignalWatcher::Event::woken:
                return;
            case SignalWatcher::Event::reload:
                if (!stopping_) {
                    Logger::log(std::string(signalName) + ": restart requested", true);
                    commandQueue_->push(std::make_shared<const Command>(CommandId::restart));
                }
                break;
            case SignalWatcher::Event::stop:
                if (!stopping_) {
                    stopOnSignal(signalName);
                }
                break;
        }
    }
}

void Qel::stopOnSignal(const char* signalName) {
    stopping_ = true;
    notifier_.notify("STOPPING=1");
    // The executing command ends at its next step or pause.
    const std::size_t dropped = commandQueue_->dropAndQuit([this] {
        if (commandExecutor_) {
            commandExecutor_->stop();
        }
    });
    Logger::log("QEL stopping on " + std::string(signalName) + ", " + std::to_string(dropped) +
                    " waiting commands dropped",
                true);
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
    if (commandExecutor_) {
        // The clock's thread is waited for, not polled; told to stop as well,
        // so that a shutdown without "QUIT" cannot wait for ever.
        commandExecutor_->stop();
        commandExecutor_->join();
    }
    // The line goes first: its watcher's callback reaches the executor.
    link_.reset();
    commandExecutor_.reset();
    Logger::log("-- QEL logging end --");
    shutDown_ = true;
}

}  // namespace qel
