#include "Qel.h"

#include "Command.h"
#include "CommandExecutor.h"
#include "CommandQueue.h"
#include "ControlChannelListener.h"
#include "LensAxis.h"
#include "Listener.h"
#include "Logger.h"
#include "MainConfig.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "ProjectorLink.h"
#include "ReplySocket.h"
#include "SenderAllowList.h"
#include "SerialConnector.h"
#include "SerialSettings.h"
#include "SignalWatcher.h"
#include "StateReply.h"
#include "Status.h"
#include "Version.h"
#include "Watchers.h"
#include "WholeFile.h"

namespace qel {

Qel::Qel(MainConfig& mainConfig, SignalWatcher& signals)
    : mainConfig_(mainConfig), signals_(signals) {
    init();
}

Qel::~Qel() {
    shutdown();
}

void Qel::init() {
    const SignalWatcher::Starting starting;
    log_.setFile(mainConfig_.logFile());
    log_.log("-- QEL logging start --");
    // Checked before the serial port is opened: a malformed entry stops the start.
    allowList_ = std::make_unique<SenderAllowList>(
        SenderAllowList::parse(mainConfig_.getString("controlchannel.allow")));
    const std::vector<std::string> interfaces = mainConfig_.controlChannels();
    Listener::checkInterfaces(interfaces);

    {
        ProjectorDefinitionFile definitions(mainConfig_.definitionFile());
        const auto model = definitions.getProjector(mainConfig_.projector());
        if (!model) {
            flags_.setDumb(true);
            if (mainConfig_.getInt("serial.debug", 0) == 2) {
                flags_.setDebug(true);
            }
        } else {
            const LineSettings& line = model->line();
            SerialSettings settings(line.bytesize, line.stopbits, line.parity, line.baudrate,
                                    line.timeout, line.delay);
            settings.load(mainConfig_);
            auto connector = std::make_unique<SerialConnector>(settings, log_, flags_);
            model->applyOverrides(mainConfig_.commands());
            if (settings.debug() > 0) {
                definitions.dump();
            }
            link_ = std::make_unique<ProjectorLink>(std::move(*model), std::move(connector), log_);
            // Left by writes that a kill interrupted; nothing writes the file now.
            const std::size_t leftovers =
                WholeFile::removeTemporaries(mainConfig_.lensMemoryFile());
            if (leftovers > 0) {
                log_.echo("[LENSMEM] ",
                          "removed " + std::to_string(leftovers) + " leftover temporary files");
            }
            executor_ = std::make_unique<CommandExecutor>(*link_, mainConfig_, flags_, log_);
            link_->setOnLineLost([&executor = *executor_] { executor.lineLost(); });
        }
    }

    // The axes are handed to the status here, so that the lens layer never
    // calls up into the control channel.
    std::vector<const LensAxis*> axes;
    if (executor_) {
        axes = {&executor_->zoom(), &executor_->focus()};
    }
    status_ = std::make_unique<Status>(flags_, std::move(axes));
    commandQueue_ = std::make_unique<CommandQueue>(executor_.get(), log_);
    commandQueue_->setRestartCallback([this] { restartRequested_ = true; });
    commandQueue_->setEndCallback([&signals = signals_] { signals.wake(); });
    state_ = std::make_unique<StateReply>(QEL_PROJECT_VERSION, link_ ? link_->model().name() : "",
                                          flags_, *commandQueue_, executor_.get());
    watchers_ = std::make_unique<Watchers>(*status_);
    std::vector<std::shared_ptr<const ReplySocket>> sockets;
    for (const auto& interface : interfaces) {
        listeners_.push_back(std::make_unique<ControlChannelListener>(
            interface, *commandQueue_, *status_, *state_, *watchers_, *allowList_, log_));
        sockets.push_back(listeners_.back()->replySocket());
    }
    // A follower renews its lease only now and then: a restart keeps it
    // watching, through this run's socket on the same address.
    for (const std::string& line : watchers_->adopt(keptWatchers_, sockets, *allowList_)) {
        log_.log(line, true);
    }
    keptWatchers_.clear();
    // Last: a start that fails leaves no observer behind for the threads
    // that end after it.
    flags_.setObserver(watchers_.get());
}

void Qel::run() {
    for (;;) {
        for (const auto& listener : listeners_) {
            listener->start();
        }
        if (executor_) {
            executor_->start();
        }
        commandQueue_->start();
        // Once the run is up: the watchers kept from the last one get the
        // status line at once, and so see the restart end.
        watchers_->start();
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
                    log_.log(std::string(signalName) + ": restart requested", true);
                    // Dropped with a line when a stop or restart is coming anyway.
                    if (commandQueue_->push(Command(CommandId::restart)) ==
                        CommandQueue::Pushed::queued) {
                        restartSignal_ = signalName;
                    }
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
    // The executing command ends at its next step, pause or reply wait.
    const std::size_t dropped = commandQueue_->dropAndQuit([this] {
        if (executor_) {
            executor_->stop();
        }
        if (link_) {
            link_->stop();
        }
    });
    log_.log("QEL stopping on " + std::string(signalName) + ", " + std::to_string(dropped) +
                 " waiting commands dropped",
             true);
}

void Qel::restart() {
    // The count line of a stop, for the commands that could not run.
    const std::size_t dropped = commandQueue_ ? commandQueue_->discarded() : 0;
    log_.log("QEL restarting on " + std::string(restartSignal_) + ", " + std::to_string(dropped) +
                 " waiting commands dropped",
             true);
    restartSignal_ = "RESTART";
    shutdown();
    {
        const SignalWatcher::Starting starting;
        mainConfig_.reload();
    }
    init();
    shutDown_ = false;
    restartRequested_ = false;
}

void Qel::shutdown() {
    if (shutDown_) {
        return;
    }
    for (const auto& listener : listeners_) {
        listener->close();  // wakes and waits for its thread
    }
    listeners_.clear();
    // Its thread reads the status; the changes that come until the line and
    // the lens motion have ended find it stopped.
    if (watchers_) {
        watchers_->stop();
        keptWatchers_ = watchers_->keep();
    }
    commandQueue_.reset();  // its thread has ended
    status_.reset();
    if (link_) {
        link_->stop();  // a pause of the lens motion's last step ends at once
    }
    if (executor_) {
        // The lens motion's thread is waited for, not polled; told to stop
        // as well, so that a shutdown without "QUIT" cannot wait for ever.
        executor_->stop();
        executor_->join();
    }
    // The line goes first: its watcher's callback reaches the executor.
    link_.reset();
    executor_.reset();
    flags_.setObserver(nullptr);  // nothing is left to change the status
    watchers_.reset();
    state_.reset();
    allowList_.reset();
    flags_.reset();
    // What the limit left out is counted before the log ends.
    log_.summariseRefusals(true);
    log_.log("-- QEL logging end --");
    shutDown_ = true;
}

}  // namespace qel
