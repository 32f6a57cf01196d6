#include "SerialConnector.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Console.h"
#include "Logger.h"
#include "MutexLocker.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "StringUtil.h"

namespace qel {

SerialConnector::SerialConnector(std::shared_ptr<SerialSettings> settings)
    : settings_(std::move(settings)) {
    if (settings_->debug() == 2) {
        Console::line("[RS232] entering NO_SERIAL_DEVICE debug mode: serial init & write disabled");
        Logger::log("# serial debug mode: not writing to serial port");
        StatusFlags::setDebug(true);
        return;
    }

    // O_NONBLOCK only for the open: without carrier a blocking open of a
    // serial port can wait forever. O_NOCTTY so that the port never becomes
    // the daemon's controlling terminal, whose hang-up would end it.
    MutexLocker lock(mutex_);
    fd_.reset(::open(settings_->device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.isValid()) {
        throw std::runtime_error(std::string("[RS232] could not init serial device: ") +
                                 std::strerror(errno));
    }
    Logger::echo("[RS232] fd " + std::to_string(fd_.get()) + ": ",
                 "serial init " + settings_->device() + " @ " +
                     std::to_string(settings_->baudrate()) +
                     " baud, delay = " + std::to_string(settings_->delay()) + "ms");
    tcsetattr(fd_.get(), TCSANOW, &settings_->toTermios());
    // Back to blocking, so that reads wait for the line's time-out.
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags >= 0) {
        fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
}

void SerialConnector::send(const std::string& bytes) {
    MutexLocker lock(mutex_);
    const auto shown = [&] { return StringUtil::escape(bytes) + " " + StringUtil::hexList(bytes); };
    if (settings_->debug() == 2) {
        Logger::echo("[RS232] ", "DEBUG - command string is: " + shown());
        sleepMs(settings_->delay());
        return;
    }
    // The bytes go out first and are reported after: the port never waits
    // for the console or the log file.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // not reported: the next command tries the port again
        }
    }
    if (settings_->debug() > 0) {
        Console::line("[RS232] sending: " + shown());
    }
    Logger::log("sending " + shown());
    sleepMs(settings_->delay());
    readResponse();
}

void SerialConnector::readResponse() {
    tcdrain(fd_.get());
    // The reply ends when the line has been quiet for the read time-out in
    // whole tenths, as the port's VTIME holds it; below a tenth only what
    // waits is read. The quiet period is measured here: VTIME's own timer
    // runs in kernel ticks and overshoots each command by up to 30 ms.
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds quiet(std::clamp(settings_->timeout() / 100, 0, 255) * 100);
    char reply[maxReply];
    std::size_t count = 0;
    auto deadline = Clock::now() + quiet;
    while (count < maxReply) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd port{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&port, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready == 0) {
            break;  // quiet
        }
        const ssize_t n = ready > 0 ? ::read(fd_.get(), reply + count, maxReply - count) : -1;
        if (n > 0) {
            count += static_cast<std::size_t>(n);
            deadline = Clock::now() + quiet;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) {
                Console::line(std::string("[RS232] read error: ") + std::strerror(errno));
            }
            break;  // 0: hung up
        }
    }
    // The reply is dropped: nothing reads the projector's answers.
}

}  // namespace qel
