#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Logger.h"
#include "ServiceNotifier.h"
#include "StatusFlags.h"
#include "Watchers.h"

namespace qel {

class CommandExecutor;
class CommandQueue;
class ControlChannelListener;
class MainConfig;
class ProjectorLink;
class SenderAllowList;
class SignalWatcher;
class StateReply;
class Status;

// The application: builds and wires every component from the main
// configuration, runs the worker threads until "QUIT", and rebuilds
// everything from the re-read configuration on "RESTART". It owns what the
// components share: the log, the status flags, the watchers from one run
// to the next, and each run's parts.
class Qel {
public:
    // Builds everything (init); its errors leave the constructor. The main
    // thread waits in the signal watcher while the workers run: SIGTERM and
    // SIGINT end the daemon, SIGHUP restarts it. Both outlive the object.
    Qel(MainConfig& mainConfig, SignalWatcher& signals);
    ~Qel();
    Qel(const Qel&) = delete;
    Qel& operator=(const Qel&) = delete;

    void init();

    // Returns when the command queue has stopped without a restart request,
    // or after a stop signal.
    void run();

    void restart();

    // Stops and releases the workers; does nothing a second time.
    void shutdown();

private:
    // Until the command queue's thread has ended, taking the signals.
    void waitForQueue();
    void stopOnSignal(const char* signalName);

    MainConfig& mainConfig_;
    SignalWatcher& signals_;
    ServiceNotifier notifier_;
    Logger log_;         // the process's one log; every run sets its file anew
    StatusFlags flags_;  // back to a fresh start after every run
    // What a run's watchers leave for the next; empty while a run holds them.
    std::vector<Watchers::Kept> keptWatchers_;

    // One run's parts, built by init in this order and released by shutdown.
    std::unique_ptr<SenderAllowList> allowList_;
    std::unique_ptr<CommandExecutor> executor_;  // none in dumb mode
    // Declared after the executor, so that it goes first, and with it the
    // watcher whose callback reaches the executor; shutdown stops the
    // executor's sending before that.
    std::unique_ptr<ProjectorLink> link_;
    std::unique_ptr<Status> status_;
    std::unique_ptr<CommandQueue> commandQueue_;
    std::unique_ptr<StateReply> state_;
    std::unique_ptr<Watchers> watchers_;
    std::vector<std::unique_ptr<ControlChannelListener>> listeners_;

    bool shutDown_ = false;
    // Set by the queue's thread; read here only after that thread has been joined.
    bool restartRequested_ = false;
    bool stopping_ = false;  // a stop signal came: no restart any more
    // Who asked for the restart the queue holds: "RESTART", or the signal.
    const char* restartSignal_ = "RESTART";
};

}  // namespace qel
