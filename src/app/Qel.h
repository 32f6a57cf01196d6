#pragma once

#include <memory>
#include <vector>

namespace qel {

class CommandQueue;
class ControlChannelListener;
class MainConfig;
class ProjectorControl;

// The application: builds and wires every component from the main
// configuration, runs the worker threads until "QUIT", and rebuilds
// everything from the re-read configuration on "RESTART".
class Qel {
public:
    // Builds everything (init); its errors leave the constructor.
    explicit Qel(std::shared_ptr<MainConfig> mainConfig);
    virtual ~Qel();
    Qel(const Qel&) = delete;
    Qel& operator=(const Qel&) = delete;

    void init();

    // Returns when the command queue has stopped without a restart request.
    void run();

    void restart();

    // Stops and releases the workers; does nothing a second time.
    void shutdown();

private:
    std::shared_ptr<MainConfig> mainConfig_;
    std::vector<std::shared_ptr<ControlChannelListener>> listeners_;
    std::shared_ptr<ProjectorControl> projectorControl_;
    std::shared_ptr<CommandQueue> commandQueue_;
    bool shutDown_ = false;
    // Set by the queue's thread; read here only after that thread has been joined.
    bool restartRequested_ = false;
};

}  // namespace qel
