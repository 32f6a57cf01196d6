#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CommandSink.h"

namespace qel::test {

// Stands where the projector's line is for the lens axes and the executor:
// what they send is recorded, one entry per command (its display text, the
// bare name for one without arguments) or raw byte string, in the order in
// which it took the line. Like a port, the line is taken by one send at a
// time, for the send and the pause after it.
class RecordingSink : public CommandSink {
public:
    // The model "defines" the named commands; each send then pauses.
    explicit RecordingSink(const std::vector<std::string>& defined,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0));

    bool defines(CommandId id) const override;
    // No templates, no fields to fill: nothing is refused.
    std::string refusal(const Command&) const override { return {}; }
    // A command the model lacks sends nothing and is no failure.
    bool send(const Command& command) override;
    bool sendRaw(const std::string& bytes) override;
    bool isOffline() const override;
    void setDelay(int milliseconds) override;

    // As a device that refuses every write: each send fails, nothing is
    // recorded but the attempt.
    void setFailing(bool failing);
    void setOffline(bool offline);

    // How often a command of that name was tried, sent or not.
    int attempts(const std::string& name) const;
    // The last pause set by setDelay, or -1.
    int delay() const;

    // The next count entries, fewer when they do not come within the patience.
    std::vector<std::string> next(std::size_t count, std::chrono::milliseconds patience);
    // The entries before the given one, which is taken too.
    std::vector<std::string> upTo(const std::string& entry, std::chrono::milliseconds patience);
    // Everything until nothing more came for the quiet period.
    std::vector<std::string> rest(std::chrono::milliseconds quiet);
    // Everything not read yet, at once: for when every sender has returned.
    std::vector<std::string> unread() { return rest(std::chrono::milliseconds(0)); }

private:
    bool record(const std::string& name, const std::string& entry);

    const std::set<std::string> defined_;
    const std::chrono::milliseconds pause_;
    std::mutex line_;  // held over a send and its pause
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> unread_;
    std::map<std::string, int> attempts_;
    bool failing_ = false;
    bool offline_ = false;
    int delay_ = -1;
};

}  // namespace qel::test
