#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PjlinkConfig.h"
#include "PjlinkRequest.h"

namespace qel {

class JsonValue;

// What each PJLink body means for this projector: the table from a body and
// parameter to the model's command, the answers taken from the daemon's
// state and the configuration, and what an outcome of the daemon answers.
// Offers only what the model can carry out; everything else is an error
// answer, never a command for the daemon.
class PjlinkCommands {
public:
    // One row of the table: "POWR 1" sends "ON".
    struct Mapping {
        char cls;
        std::string body;
        std::string parameter;
        std::string command;  // the daemon's command line
    };

    // What to do for a request.
    struct Step {
        enum class Kind {
            Answer,  // text is the result to answer at once
            Send,    // text is the command line for the daemon; answer its outcome
            Query,   // answer from the daemon's state
        };
        Kind kind;
        std::string text;
    };

    // The daemon's outcome of a command, as the control channel tells it.
    enum class Outcome { Ok, Dropped, Refused, Failed, NoAnswer };

    // model: the commands the configured model defines (empty in dumb mode).
    PjlinkCommands(const PjlinkConfig& config, std::set<std::string> model, std::string modelName);

    Step step(const PjlinkRequest& request) const;

    // The result for a Query step from the STATE object; nullptr when the
    // daemon did not answer.
    std::string fromState(const PjlinkRequest& request, const JsonValue* state) const;

    // The result for a Send step.
    static std::string fromOutcome(Outcome outcome, const std::string& reason);

    // Every set command offered, for the manual and the tests.
    const std::vector<Mapping>& table() const { return table_; }
    const std::string& videoMuteOn() const { return videoOn_; }

private:
    bool classOffered(char cls) const { return cls == '1' || (cls == '2' && config_.search); }
    std::string inputStep(const PjlinkRequest& request, Step& step) const;
    std::string inputList(char cls) const;

    PjlinkConfig config_;
    std::set<std::string> model_;
    std::string modelName_;
    std::string videoOn_;     // the command behind AVMT 11
    std::string videoOff_;    // and AVMT 10
    std::string videoState_;  // its member of "lastsent"
    std::vector<Mapping> table_;
};

}  // namespace qel
