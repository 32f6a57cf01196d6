#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CommandSink.h"
#include "Projector.h"

namespace qel {

class Logger;
class SerialConnector;

// The configured model on its serial line: turns each command into the
// model's bytes and writes them to the port, and tells when the line is
// lost. The application builds it; the executor and the lens axes send
// through it as their CommandSink.
class ProjectorLink : public CommandSink {
public:
    // The model as it is to be sent (overrides applied) and its open
    // connector.
    ProjectorLink(Projector model, std::unique_ptr<SerialConnector> connector, Logger& log);
    ~ProjectorLink() override;
    ProjectorLink(const ProjectorLink&) = delete;
    ProjectorLink& operator=(const ProjectorLink&) = delete;

    bool defines(CommandId id) const override { return model_.defines(id); }
    std::string refusal(const Command& command) const override { return model_.refusal(command); }

    // A command whose bytes cannot be built (its definition does not fit
    // its template) is dropped with a log line.
    bool send(const Command& command) override;
    bool sendRaw(const std::string& bytes) override;
    bool sendReporting(const Command& command, std::string& failure) override;
    bool sendRawReporting(const std::string& bytes, std::string& failure) override;
    bool isOffline() const override;
    void setDelay(int milliseconds) override;

    // Ends the pause or reply wait under way at once, and every later one:
    // for a stop. From any thread.
    void stop();

    // Run once per loss of the serial device, on the connector's thread,
    // which holds no lock while it runs.
    void setOnLineLost(std::function<void()> callback);

    const Projector& model() const { return model_; }

private:
    const Projector model_;
    const std::unique_ptr<SerialConnector> connector_;
    Logger& log_;
};

}  // namespace qel
