#pragma once

#include <termios.h>

#include <atomic>
#include <string>

namespace qel {

class MainConfig;

// The RS-232 line to the projector: speed, character format, read time-out,
// the pause after each command, the device and the serial debug level. The
// model's values come from the definition file; the "serial." keys of the
// main configuration override them.
class SerialSettings {
public:
    // The six line parameters; no device, debug level 0.
    SerialSettings(int bytesize, int stopbits, int parity, int baudrate, int timeout, int delay);
    SerialSettings(const SerialSettings& other);
    SerialSettings& operator=(const SerialSettings&) = delete;

    // Takes the device and every "serial." key that lies in its range; values
    // outside it, absent or unknown ones leave the field as it was. Raises the
    // configuration's error for a value that is not a number.
    void load(const MainConfig& mainConfig);

    // The terminal attributes for the port: raw, receiver on, modem lines
    // ignored, the character format, VMIN 0 and VTIME from the time-out.
    const termios& toTermios();

    const std::string& device() const { return device_; }
    int baudrate() const { return baudrate_; }
    int bytesize() const { return bytesize_; }
    int parity() const { return parity_; }
    int stopbits() const { return stopbits_; }
    int timeout() const { return timeout_; }
    int delay() const { return delay_.load(); }
    int debug() const { return debug_; }

    // No range test: a running daemon may set any pause; it applies from the
    // next command on.
    void setDelay(int milliseconds) { delay_.store(milliseconds); }

private:
    int bytesize_;
    int stopbits_;
    int parity_;
    int baudrate_;
    int timeout_;
    // Changed by the command thread while the connector reads it on another.
    std::atomic<int> delay_;
    std::string device_;
    int debug_ = 0;
    termios attributes_{};
};

}  // namespace qel
