#include "SerialSettings.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Console.h"
#include "LineSpeed.h"
#include "MainConfig.h"

namespace qel {

namespace {

int parityOf(const std::string& text) {
    if (text == "none") {
        return 0;
    }
    if (text == "odd") {
        return 1;
    }
    if (text == "even") {
        return 2;
    }
    return -1;
}

// Stores the value when it lies in lowest..highest; otherwise leaves the field.
void keepInRange(int value, int& field, int lowest, int highest) {
    if (value >= lowest && value <= highest) {
        field = value;
    }
}

}  // namespace

SerialSettings::SerialSettings(int bytesize, int stopbits, int parity, int baudrate, int timeout,
                               int delay)
    : bytesize_(bytesize),
      stopbits_(stopbits),
      parity_(parity),
      baudrate_(baudrate),
      timeout_(timeout),
      delay_(delay) {}

SerialSettings::SerialSettings(const SerialSettings& other)
    : SerialSettings(other.bytesize_, other.stopbits_, other.parity_, other.baudrate_,
                     other.timeout_, other.delay()) {
    device_ = other.device_;
    debug_ = other.debug_;
}

void SerialSettings::load(const MainConfig& mainConfig) {
    device_ = mainConfig.serialDevice();
    keepInRange(mainConfig.getInt("serial.debug", -1), debug_, 0, 2);
    keepInRange(mainConfig.getInt("serial.baudrate", -1), baudrate_, 0, 4000000);
    keepInRange(mainConfig.getInt("serial.bytesize", -1), bytesize_, 5, 8);
    int delay = delay_.load();
    keepInRange(mainConfig.getInt("serial.delay", -1), delay, 0, 10000);
    delay_.store(delay);
    keepInRange(parityOf(mainConfig.getString("serial.parity")), parity_, 0, 2);
    keepInRange(mainConfig.getInt("serial.stopbits", -1), stopbits_, 1, 2);
    keepInRange(mainConfig.getInt("serial.timeout", -1), timeout_, 0, 10000);
}

const termios& SerialSettings::toTermios() {
    std::memset(&attributes_, 0, sizeof attributes_);
    tcflag_t size = CS8;
    switch (bytesize_) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        default:
            break;
    }
    attributes_.c_cflag = CREAD | CLOCAL | size;
    if (parity_ == 1) {
        attributes_.c_cflag |= PARENB | PARODD;
    } else if (parity_ == 2) {
        attributes_.c_cflag |= PARENB;
    }
    if (stopbits_ == 2) {
        attributes_.c_cflag |= CSTOPB;
    }
    // Tenths of a second; a definition file may give up to 65535 ms, more
    // than the one byte of VTIME holds, so it is capped at 25.5 s.
    attributes_.c_cc[VTIME] = static_cast<cc_t>(std::clamp(timeout_ / 100, 0, 255));
    attributes_.c_cc[VMIN] = 0;
    const speed_t speed = LineSpeed::of(baudrate_);
    cfsetospeed(&attributes_, speed);
    cfsetispeed(&attributes_, speed);
    return attributes_;
}

}  // namespace qel
