#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Mutex.h"
#include "UniqueFd.h"

namespace qel {

class SerialSettings;

// The RS-232 port to the projector. Each command is written, followed by
// the configured pause, and the projector's answer is read and dropped. At
// serial debug level 2 no port is opened and commands are only logged.
class SerialConnector {
public:
    // The most reply bytes taken per command; the rest waits for the next one.
    static constexpr std::size_t maxReply = 200;

    // Opens and configures the port, or enters debug mode. Raises
    // std::runtime_error when the device cannot be opened.
    explicit SerialConnector(std::shared_ptr<SerialSettings> settings);
    virtual ~SerialConnector() = default;
    SerialConnector(const SerialConnector&) = delete;
    SerialConnector& operator=(const SerialConnector&) = delete;

    // One complete command. Serialised: the write, the pause and the reply
    // read of one command never mix with another thread's. Write errors are
    // not reported.
    void send(const std::string& bytes);

    const std::shared_ptr<SerialSettings>& settings() const { return settings_; }

private:
    void readResponse() REQUIRES(mutex_);

    const std::shared_ptr<SerialSettings> settings_;
    Mutex mutex_;
    UniqueFd fd_ GUARDED_BY(mutex_);  // invalid in debug mode; closed with the connector
};

}  // namespace qel
