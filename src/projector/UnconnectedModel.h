#pragma once

#include <string>

#include "CommandSink.h"
#include "Projector.h"

namespace qel {

// A model on no line, as the lens axes and the executor see it where
// nothing may be sent (the configuration check): it tells which commands
// the model defines, and sends nothing.
class UnconnectedModel : public CommandSink {
public:
    explicit UnconnectedModel(const Projector& model) : model_(model) {}

    bool defines(CommandId id) const override { return model_.defines(id); }
    std::string refusal(const Command& command) const override { return model_.refusal(command); }
    bool send(const Command&) override { return true; }
    bool sendRaw(const std::string&) override { return true; }
    bool isOffline() const override { return false; }
    void setDelay(int) override {}

private:
    const Projector& model_;
};

}  // namespace qel
