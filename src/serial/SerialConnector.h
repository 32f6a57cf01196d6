#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Logger.h"
#include "Mutex.h"
#include "SerialSettings.h"
#include "Thread.h"
#include "UniqueFd.h"

namespace qel {

class StatusFlags;

// The RS-232 port to the projector. Each command is written, followed by
// the configured pause, and the projector's answer is read and dropped. At
// serial debug level 2 no port is opened and commands are only logged.
//
// A port that goes away (an unplugged USB adapter) is closed and reported
// once; the connector is then offline and opens the same path again every
// second until the device is back. A small thread watches the port for a
// hang-up while nothing is sent: it sleeps in poll without a time-out while
// the line is healthy, so an idle daemon has no periodic wake-up.
class SerialConnector {
public:
    // The most reply bytes taken per command; the rest waits for the next one.
    static constexpr std::size_t maxReply = 200;
    // How often a lost device is looked for again.
    static constexpr std::chrono::milliseconds reopenInterval{1000};
    // What a write may take beyond the line time of its bytes.
    static constexpr std::chrono::milliseconds writeSlack{1000};

    // Opens and configures the port, or enters debug mode. A device that is
    // not there (an adapter unplugged at the start) leaves the connector
    // offline, looking for it every second. Raises std::runtime_error when
    // the device is there and cannot be opened, or is no terminal.
    SerialConnector(const SerialSettings& settings, Logger& log, StatusFlags& flags);

    // Whether the device is there, looked at without opening it (a running
    // daemon may hold it): false when the path names nothing. Raises the
    // start's error for a path that names something other than a terminal
    // (a character device) and, with the caller's rights checked, for one
    // that cannot be opened for reading and writing.
    static bool checkDevice(const std::string& device);
    virtual ~SerialConnector();
    SerialConnector(const SerialConnector&) = delete;
    SerialConnector& operator=(const SerialConnector&) = delete;

    // One complete command. Serialised: the write, the pause and the reply
    // read of one command never mix with another thread's. True when the
    // bytes went out whole (always at debug level 2). A failed or stalled
    // write is logged; while offline nothing is written or logged, the
    // caller reports the dropped command. A failure's log text goes into
    // failure, when given; it stays empty while offline.
    bool send(const std::string& bytes, std::string* failure = nullptr) EXCLUDES(mutex_);

    // True from the loss of the device until it has been opened again.
    bool isOffline() const { return offline_; }

    // Run once per loss, after it was logged, on the connector's own thread,
    // which holds no lock while it runs.
    void setOnLost(std::function<void()> callback) EXCLUDES(callbackMutex_);

    // Ends the pause and the reply wait under way at once, and every later
    // one, for a stop that must not wait out a long delay. From any thread.
    void stop();

    // The delay may be changed while commands are sent; the rest stays.
    SerialSettings& settings() { return settings_; }
    const SerialSettings& settings() const { return settings_; }

    // The time the line needs for that many characters at the configured
    // speed and format; zero for an unknown speed.
    std::chrono::milliseconds lineTime(std::size_t characters) const;

private:
    enum class Written { whole, failed, stalled, lost };

    Written write(const std::string& bytes, std::chrono::steady_clock::time_point deadline,
                  int& error) REQUIRES(mutex_);
    bool drained(std::chrono::steady_clock::time_point deadline) REQUIRES(mutex_);
    void readResponse(Logger::Batch& lines) REQUIRES(mutex_);
    // Closes the port, goes offline and logs why; the watcher then runs notifyLost.
    void markLost(const std::string& why, Logger::Batch& lines) REQUIRES(mutex_);
    void notifyLost() EXCLUDES(mutex_, callbackMutex_);
    void watch() EXCLUDES(mutex_);
    void tryReopen() EXCLUDES(mutex_);
    void wakeWatcher() const;
    // The delay after a command; returns early once stop was called.
    void pause(int milliseconds) const;

    SerialSettings settings_;
    Logger& log_;
    StatusFlags& flags_;
    Mutex mutex_;
    UniqueFd fd_ GUARDED_BY(mutex_);  // invalid in debug mode and while offline
    std::atomic<bool> offline_{false};
    std::atomic<bool> lossPending_{false};  // for the watcher to report
    Mutex callbackMutex_;
    std::function<void()> onLost_ GUARDED_BY(callbackMutex_);
    // The watcher's wake-up: written to stop it or when a send lost the port.
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    UniqueFd stop_;   // readable once stop was called
    Thread watcher_;  // "qel-serial", none in debug mode; last: it uses the members above
};

}  // namespace qel
