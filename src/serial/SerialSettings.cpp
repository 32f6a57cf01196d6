#include "SerialSettings.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Console.h"
#include "MainConfig.h"

namespace qel {

namespace {

const std::pair<int, speed_t> speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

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
                     other.timeout_, other.delay()) {}

SerialSettings& SerialSettings::operator=(const SerialSettings& other) {
    bytesize_ = other.bytesize_;
    stopbits_ = other.stopbits_;
    parity_ = other.parity_;
    baudrate_ = other.baudrate_;
    timeout_ = other.timeout_;
    delay_.store(other.delay());
    device_.clear();
    debug_ = 0;
    return *this;
}

void SerialSettings::load(const MainConfig& mainConfig) {
    device_ = mainConfig.getSerialDevice();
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

speed_t SerialSettings::speedOf(int baudrate) {
    for (const auto& [rate, speed] : speeds) {
        if (rate == baudrate) {
            return speed;
        }
    }
    return B0;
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
    const speed_t speed = speedOf(baudrate_);
    cfsetospeed(&attributes_, speed);
    cfsetispeed(&attributes_, speed);
    return attributes_;
}

void SerialSettings::dump() const {
    Console::line("  baudrate: " + std::to_string(baudrate_));
    Console::line("  bytesize: " + std::to_string(bytesize_));
    Console::line("     delay: " + std::to_string(delay()));
    Console::line("    parity: " + std::to_string(parity_));
    Console::line("  stopbits: " + std::to_string(stopbits_));
    Console::line("   timeout: " + std::to_string(timeout_));
}

}  // namespace qel
