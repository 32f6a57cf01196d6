#pragma once

#include <memory>
#include <vector>

#include "ServiceNotifier.h"

namespace qel {

class CommandQueue;
class ControlChannelListener;
class MainConfig;
class ProjectorLink;
class CommandExecutor;
class SignalWatcher;

// The application: builds and wires every component from the main
// configuration, runs the worker threads until "QUIT", and rebuilds
// everything from the re-read configuration on "RESTART".
class Qel {
public:
    // Builds everything (init); its errors leave the constructor. The main
    // thread waits in the signal watcher while the workers run: SIGTERM and
    // SIGINT end the daemon, SIGHUP restarts it.
    Qel(std::shared_ptr<MainConfig> mainConfig, SignalWatcher& signals);
    virtual ~Qel();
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

    std::shared_ptr<MainConfig> mainConfig_;
    std::vector<std::shared_ptr<ControlChannelListener>> listeners_;
    std::shared_ptr<CommandExecutor> commandExecutor_;
    // Declared after the executor, so that it goes first, and the watcher
    // whose callback reaches the executor with it; shutdown stops the
    // executor's sending before that.
    std::unique_ptr<ProjectorLink> link_;
    std::shared_ptr<CommandQueue> commandQueue_;
    bool shutDown_ = false;
    // Set by the queue's thread; read here only after that thread has been joined.
    bool restartRequested_ = false;
    SignalWatcher& signals_;
    ServiceNotifier notifier_;
    bool stopping_ = false;  // a stop signal came: no restart any more
};

}  // namespace qel
