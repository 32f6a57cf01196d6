#include "SerialConnector.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Console.h"
#include "LineSpeed.h"
#include "Logger.h"
#include "MutexLocker.h"
#include "RetryOnInterrupt.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "StringUtil.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// The errors with which a port says that its device has gone.
bool isGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// The errors of an open whose device is not there (a link to an adapter that
// is unplugged, a device node left without its device).
bool isAbsent(int error) {
    return error == ENOENT || isGone(error);
}

std::runtime_error initError(const std::string& why) {
    return std::runtime_error("[RS232] could not init serial device: " + why);
}

std::runtime_error noTerminal(const std::string& device) {
    return initError(device + " is not a terminal");
}

std::string pollFault(short revents) {
    return (revents & POLLHUP) != 0 ? "hung up" : "error condition on the line";
}

// Milliseconds left until the deadline, rounded up, for poll.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Non-blocking for good: without carrier a blocking open of a serial port
// can wait forever, a port that takes no more bytes must not hold a write
// beyond its deadline, and every read follows a poll that measures the
// reply's quiet period. O_NOCTTY so that the port never becomes the
// daemon's controlling terminal, whose hang-up would end it.
UniqueFd openPort(const std::string& device) {
    return UniqueFd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

void configure(int fd, SerialSettings& settings) {
    tcsetattr(fd, TCSANOW, &settings.toTermios());
}

}  // namespace

bool SerialConnector::checkDevice(const std::string& device) {
    struct stat info {};
    if (stat(device.c_str(), &info) != 0) {
        if (isAbsent(errno)) {
            return false;
        }
        throw initError(std::strerror(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        throw noTerminal(device);
    }
    if (access(device.c_str(), R_OK | W_OK) != 0) {
        throw initError(std::strerror(errno));
    }
    return true;
}

SerialConnector::SerialConnector(const SerialSettings& settings, Logger& log, StatusFlags& flags)
    : settings_(settings), log_(log), flags_(flags) {
    stop_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_.isValid()) {
        throw std::runtime_error(std::string("[RS232] cannot watch the serial device: ") +
                                 std::strerror(errno));
    }
    if (settings_.debug() == 2) {
        Console::line("[RS232] entering NO_SERIAL_DEVICE debug mode: serial init & write disabled");
        log_.log("# serial debug mode: not writing to serial port");
        flags_.setDebug(true);
        return;
    }

    {
        Logger::Batch lines(log_);
        MutexLocker lock(mutex_);
        // Looked at first: a directory or a FIFO is refused as what it is,
        // never opened as a port.
        struct stat info {};
        if (stat(settings_.device().c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
            throw noTerminal(settings_.device());
        }
        fd_ = openPort(settings_.device());
        const int error = errno;
        if (fd_.isValid() && (fstat(fd_.get(), &info) != 0 || !S_ISCHR(info.st_mode))) {
            throw noTerminal(settings_.device());  // put there since the look
        }
        if (fd_.isValid()) {
            lines.echo("[RS232] fd " + std::to_string(fd_.get()) + ": ",
                       "serial init " + settings_.device() + " @ " +
                           std::to_string(settings_.baudrate()) +
                           " baud, delay = " + std::to_string(settings_.delay()) + "ms");
            configure(fd_.get(), settings_);
        } else if (isAbsent(error)) {
            // An adapter unplugged at a start or restart is looked for as
            // one unplugged later: the daemon runs, offline, meanwhile.
            offline_ = true;
            flags_.setOffline(true);
            lines.echo("[RS232] ", "serial device missing: " + settings_.device() + ": " +
                                       std::strerror(error));
        } else {
            throw initError(std::strerror(error));
        }
    }
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.isValid()) {
        throw std::runtime_error(std::string("[RS232] cannot watch the serial device: ") +
                                 std::strerror(errno));
    }
    watcher_.start("qel-serial", [this] { watch(); });
}

SerialConnector::~SerialConnector() {
    if (wake_.isValid()) {
        stopping_ = true;
        wakeWatcher();
        watcher_.join();
    }
    MutexLocker lock(mutex_);
    if (fd_.isValid()) {
        // Output that never drains would otherwise hold up the close.
        tcflush(fd_.get(), TCOFLUSH);
    }
}

void SerialConnector::stop() {
    const std::uint64_t one = 1;
    // A full counter is readable already.
    [[maybe_unused]] const ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
}

void SerialConnector::pause(int milliseconds) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd stopped{stop_.get(), POLLIN, 0};
    retryOnInterrupt([&] { return ::poll(&stopped, 1, msUntil(deadline)); });
}

void SerialConnector::setOnLost(std::function<void()> callback) {
    MutexLocker lock(callbackMutex_);
    onLost_ = std::move(callback);
}

std::chrono::milliseconds SerialConnector::lineTime(std::size_t characters) const {
    const int baudrate = settings_.baudrate();
    if (baudrate <= 0 || LineSpeed::of(baudrate) == B0) {
        return std::chrono::milliseconds(0);
    }
    // A start bit, the data bits, the parity bit and the stop bits.
    const std::uint64_t bits = 1u + static_cast<unsigned>(settings_.bytesize()) +
                               (settings_.parity() != 0 ? 1u : 0u) +
                               static_cast<unsigned>(settings_.stopbits());
    const std::uint64_t total = characters * bits * 1000u;
    return std::chrono::milliseconds((total + static_cast<unsigned>(baudrate) - 1) /
                                     static_cast<unsigned>(baudrate));
}

bool SerialConnector::send(const std::string& bytes, std::string* failure) {
    const auto shown = [&] { return StringUtil::escape(bytes) + " " + StringUtil::hexList(bytes); };
    Written result;
    {
        // Reported as the port takes the bytes, written to the file once it is free again.
        Logger::Batch lines(log_);
        MutexLocker lock(mutex_);
        if (settings_.debug() == 2) {
            lines.echo("[RS232] ", "DEBUG - command string is: " + shown());
            pause(settings_.delay());
            return true;
        }
        if (!fd_.isValid()) {
            return false;
        }
        const auto deadline = Clock::now() + lineTime(bytes.size()) + writeSlack;
        int error = 0;
        result = write(bytes, deadline, error);
        if (result == Written::whole && !drained(deadline)) {
            result = Written::stalled;
        }
        const std::string why = error != 0 ? std::strerror(error) : "hung up";
        std::string fault;
        // The state reply's link state: a stall is no loss, yet nothing goes out.
        flags_.setStalled(result == Written::stalled);
        switch (result) {
            case Written::whole:
                // Reported only now that the bytes are out: the port never
                // waits for the console or the log file.
                lines.log("sending " + shown());
                if (settings_.debug() > 0) {
                    Console::line("[RS232] sending: " + shown());
                }
                pause(settings_.delay());
                readResponse(lines);
                break;
            case Written::stalled:
                // Bytes left in the queue would go out whenever the line
                // moves again, long after their moment.
                tcflush(fd_.get(), TCOFLUSH);
                fault = "write stalled on " + settings_.device() + ": dropped " +
                        StringUtil::escape(bytes);
                lines.echo("[RS232] ", fault);
                break;
            case Written::failed:
                fault = "could not send " + shown() + ": " + why;
                lines.echo("[RS232] ", fault);
                break;
            case Written::lost:
                fault = "could not send " + shown() + ": " + why;
                lines.echo("[RS232] ", fault);
                markLost(why, lines);
                break;
        }
        if (failure != nullptr) {
            *failure = fault;
        }
    }
    return result == Written::whole;
}

SerialConnector::Written SerialConnector::write(const std::string& bytes,
                                                Clock::time_point deadline, int& error) {
    const int fd = fd_.get();
    Written result = Written::whole;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            result = isGone(error) ? Written::lost : Written::failed;
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = retryOnInterrupt([&] { return ::poll(&entry, 1, msUntil(deadline)); });
        if (ready == 0) {
            result = Written::stalled;
            break;
        }
        if (ready < 0) {
            error = errno;
            result = Written::failed;
            break;
        }
        if ((entry.revents & POLLOUT) == 0) {
            result = Written::lost;  // hung up or failed without room to write
            break;
        }
    }
    return result;
}

bool SerialConnector::drained(Clock::time_point deadline) {
    // The kernel takes the bytes at once and sends them as the line allows:
    // a wedged adapter shows as output that stays queued. Waiting in steps of
    // the queue's own line time costs no wake-ups on a healthy line, where
    // the queue is empty by the first look or the second.
    for (;;) {
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto step =
            std::max(lineTime(static_cast<std::size_t>(queued)), std::chrono::milliseconds(1));
        sleepMs(static_cast<int>(
            std::min(step, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)).count()));
    }
}

void SerialConnector::readResponse(Logger::Batch& lines) {
    tcdrain(fd_.get());
    // The reply ends when the line has been quiet for the read time-out in
    // whole tenths, as the port's VTIME holds it; below a tenth only what
    // waits is read. The quiet period is measured here: VTIME's own timer
    // runs in kernel ticks and overshoots each command by up to 30 ms.
    const std::chrono::milliseconds quiet(std::clamp(settings_.timeout() / 100, 0, 255) * 100);
    char reply[maxReply];
    std::size_t count = 0;
    auto deadline = Clock::now() + quiet;
    const int fd = fd_.get();
    while (count < maxReply) {
        pollfd entries[] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        pollfd& port = entries[0];
        const int ready = retryOnInterrupt([&] { return ::poll(entries, 2, msUntil(deadline)); });
        if (ready == 0 || entries[1].revents != 0) {
            break;  // quiet, or stopping
        }
        const ssize_t n =
            ready > 0
                ? retryOnInterrupt([&] { return ::read(fd, reply + count, maxReply - count); })
                : -1;
        if (n > 0) {
            count += static_cast<std::size_t>(n);
            deadline = Clock::now() + quiet;
        } else if (n < 0 && errno == EAGAIN && (port.revents & POLLIN) != 0) {
            continue;  // nothing after all: back to the poll, which keeps the deadline
        } else {
            if (n < 0) {
                const int error = errno;
                // A device gone during the read is reported once, as the loss.
                if (isGone(error)) {
                    markLost(std::strerror(error), lines);
                } else {
                    Console::line(std::string("[RS232] read error: ") + std::strerror(error));
                }
            }
            break;  // 0: hung up, which the watcher reports
        }
    }
    // The reply is dropped: nothing reads the projector's answers.
}

void SerialConnector::markLost(const std::string& why, Logger::Batch& lines) {
    if (!fd_.isValid()) {
        return;
    }
    tcflush(fd_.get(), TCIOFLUSH);
    fd_.reset();
    offline_ = true;
    // With the port's state, so that the flag never disagrees with it.
    flags_.setOffline(true);
    lines.echo("[RS232] ", "serial device lost: " + settings_.device() + ": " + why);
    // The watcher tells the layers above, holding none of their locks, and
    // goes from watching the closed port to looking for the device.
    lossPending_ = true;
    wakeWatcher();
}

void SerialConnector::notifyLost() {
    std::function<void()> callback;
    {
        MutexLocker lock(callbackMutex_);
        callback = onLost_;
    }
    if (callback) {
        callback();
    }
}

void SerialConnector::wakeWatcher() const {
    const std::uint64_t one = 1;
    // A full counter already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
}

void SerialConnector::watch() {
    while (!stopping_) {
        int port;
        {
            MutexLocker lock(mutex_);
            port = fd_.get();
        }
        // No events asked of the port: a hang-up and an error are always
        // reported, and its input belongs to the reply reads.
        pollfd entries[] = {{wake_.get(), POLLIN, 0}, {port, 0, 0}};
        const bool online = port >= 0;
        const int ready = retryOnInterrupt([&] {
            return ::poll(entries, online ? 2 : 1,
                          online ? -1 : static_cast<int>(reopenInterval.count()));
        });
        if (ready < 0) {
            sleepMs(static_cast<int>(reopenInterval.count()));
            continue;
        }
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
            if (lossPending_.exchange(false)) {
                notifyLost();
            }
            continue;  // stopping, or the port changed under the poll
        }
        if (online && entries[1].revents != 0) {
            Logger::Batch lines(log_);
            MutexLocker lock(mutex_);
            if (fd_.get() == port) {
                markLost(pollFault(entries[1].revents), lines);
            }
        } else if (!online && ready == 0) {
            tryReopen();
        }
    }
}

void SerialConnector::tryReopen() {
    // The path is looked up afresh: a stable link follows the adapter to
    // whatever device name it comes back under.
    UniqueFd port = openPort(settings_.device());
    struct stat info {};
    if (!port.isValid() || fstat(port.get(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return;  // not there yet, or something that is no port put at the path
    }
    pollfd entry{port.get(), 0, 0};
    if (::poll(&entry, 1, 0) > 0) {
        return;  // a device node left over from the one that went away
    }
    Logger::Batch lines(log_);
    MutexLocker lock(mutex_);
    configure(port.get(), settings_);
    fd_ = std::move(port);
    offline_ = false;
    flags_.setOffline(false);
    lines.echo("[RS232] ", "serial device back: " + settings_.device());
}

}  // namespace qel
