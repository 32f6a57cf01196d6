#include "SerialSettings.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "MainConfig.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::TempDir;

struct Fields {
    int bytesize;
    int stopbits;
    int parity;
    int baudrate;
    int timeout;
    int delay;
    int debug;
    std::string device;
};

std::string describe(const Fields& f) {
    return "bytesize " + std::to_string(f.bytesize) + ", stopbits " + std::to_string(f.stopbits) +
           ", parity " + std::to_string(f.parity) + ", baudrate " + std::to_string(f.baudrate) +
           ", timeout " + std::to_string(f.timeout) + ", delay " + std::to_string(f.delay) +
           ", debug " + std::to_string(f.debug) + ", device '" + f.device + "'";
}

std::string describe(const SerialSettings& s) {
    return describe(Fields{s.bytesize(), s.stopbits(), s.parity(), s.baudrate(), s.timeout(),
                           s.delay(), s.debug(), s.device()});
}

// Loads a main configuration file with the given content into the settings.
void load(SerialSettings& settings, const std::string& content) {
    TempDir dir;
    settings.load(*MainConfig::createFromFile(dir.write("qel.cfg", content)));
}

TEST(SerialSettings, TheConstructorTakesTheSixLineParametersInOrder) {
    const SerialSettings settings(5, 2, 1, 38400, 700, 30);
    EXPECT_EQ(describe(settings), describe(Fields{5, 2, 1, 38400, 700, 30, 0, ""}));
}

TEST(SerialSettings, LoadTakesEachKeyInsideItsRangeAndIgnoresTheRest) {
    using Change = std::function<void(Fields&)>;
    const Change unchanged = [](Fields&) {};
    const std::pair<std::string, Change> cases[] = {
        {"", unchanged},
        {"serial.device = /dev/ttyS1", [](Fields& f) { f.device = "/dev/ttyS1"; }},
        {"serial.debug = 1", [](Fields& f) { f.debug = 1; }},
        {"serial.debug = 2", [](Fields& f) { f.debug = 2; }},
        {"serial.debug = 3", unchanged},
        {"serial.debug = -1", unchanged},
        {"serial.baudrate = 0", [](Fields& f) { f.baudrate = 0; }},
        {"serial.baudrate = 4000000", [](Fields& f) { f.baudrate = 4000000; }},
        {"serial.baudrate = 100", [](Fields& f) { f.baudrate = 100; }},  // not in the table
        {"serial.baudrate = 4000001", unchanged},
        {"serial.baudrate = -9600", unchanged},
        {"serial.bytesize = 5", [](Fields& f) { f.bytesize = 5; }},
        {"serial.bytesize = 8", [](Fields& f) { f.bytesize = 8; }},
        {"serial.bytesize = 4", unchanged},
        {"serial.bytesize = 9", unchanged},
        {"serial.delay = 0", [](Fields& f) { f.delay = 0; }},
        {"serial.delay = 10000", [](Fields& f) { f.delay = 10000; }},
        {"serial.delay = 10001", unchanged},
        {"serial.delay =", unchanged},
        {"serial.parity = none", [](Fields& f) { f.parity = 0; }},
        {"serial.parity = odd", [](Fields& f) { f.parity = 1; }},
        {"serial.parity = even", [](Fields& f) { f.parity = 2; }},
        {"serial.parity = ODD", unchanged},
        {"serial.parity = Even", unchanged},
        {"serial.parity = 1", unchanged},  // a word, not a number
        {"serial.parity =", unchanged},
        {"serial.stopbits = 1", [](Fields& f) { f.stopbits = 1; }},
        {"serial.stopbits = 2", [](Fields& f) { f.stopbits = 2; }},
        {"serial.stopbits = 0", unchanged},
        {"serial.stopbits = 3", unchanged},
        {"serial.timeout = 0", [](Fields& f) { f.timeout = 0; }},
        {"serial.timeout = 10000", [](Fields& f) { f.timeout = 10000; }},
        {"serial.timeout = 10001", unchanged},
    };
    // Two models that differ in every field, so that each stored value shows
    // as a change on at least one of them.
    const Fields models[] = {{7, 2, 2, 19200, 500, 100, 0, ""}, {5, 1, 0, 9600, 0, 0, 0, ""}};
    for (const auto& model : models) {
        for (const auto& [line, change] : cases) {
            SerialSettings settings(model.bytesize, model.stopbits, model.parity, model.baudrate,
                                    model.timeout, model.delay);
            load(settings, line + "\n");
            Fields expected = model;
            change(expected);
            EXPECT_EQ(describe(settings), describe(expected)) << "\"" << line << "\"";
        }
    }
}

TEST(SerialSettings, AnAbsentDeviceEmptiesTheDeviceWhileAbsentNumbersKeepTheirValues) {
    SerialSettings settings(8, 1, 0, 9600, 0, 0);
    load(settings, "serial.device = /dev/ttyS1\nserial.debug = 1\nserial.baudrate = 38400\n");
    load(settings, "projector = P1\n");
    EXPECT_EQ(describe(settings), describe(Fields{8, 1, 0, 38400, 0, 0, 1, ""}));
}

TEST(SerialSettings, ANumberThatIsNotOneRaisesAnErrorNamingTheKey) {
    const char* keys[] = {"serial.debug", "serial.baudrate", "serial.bytesize",
                          "serial.delay", "serial.stopbits", "serial.timeout"};
    for (const char* key : keys) {
        SerialSettings settings(8, 1, 0, 9600, 0, 0);
        try {
            load(settings, std::string(key) + " = fast\n");
            ADD_FAILURE() << key << ": no error";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.substr(message.find(": ") + 2),
                      std::string(key) + " = \"fast\": not an integer");
        }
    }
    SerialSettings settings(8, 1, 0, 9600, 0, 0);
    EXPECT_THROW(load(settings, "serial.baudrate = 99999999999\n"), std::runtime_error);
    // Parity is a word: an unknown one is ignored, not an error.
    EXPECT_NO_THROW(load(settings, "serial.parity = fast\n"));
}

TEST(SerialSettings, ControlModesCarryTheCharacterFormatAndNothingElse) {
    struct Case {
        int bytesize;
        int stopbits;
        int parity;
        tcflag_t format;
    };
    const Case cases[] = {
        {5, 1, 0, CS5},
        {6, 1, 1, CS6 | PARENB | PARODD},
        {7, 2, 2, CS7 | PARENB | CSTOPB},
        {8, 2, 0, CS8 | CSTOPB},
        {9, 3, 3, CS8},  // values the fields do not know mean 8, one, none
        {0, 0, -1, CS8},
    };
    for (const auto& c : cases) {
        SerialSettings settings(c.bytesize, c.stopbits, c.parity, 9600, 0, 0);
        const termios& t = settings.toTermios();
        // The speed bits of the control modes belong to the speed calls.
        EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX), CREAD | CLOCAL | c.format)
            << c.bytesize << " " << c.stopbits << " " << c.parity;
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
    }
}

TEST(SerialSettings, TheReadTimeOutBecomesVtimeInTenthsWithVminZero) {
    const std::pair<int, int> cases[] = {
        {0, 0},       {50, 0},      {99, 0},      {100, 1},     {250, 2},
        {10000, 100}, {25500, 255}, {25600, 255}, {65535, 255},  // one byte holds no more
    };
    for (const auto& [timeout, vtime] : cases) {
        SerialSettings settings(8, 1, 0, 9600, timeout, 0);
        const termios& t = settings.toTermios();
        EXPECT_EQ(t.c_cc[VTIME], vtime) << timeout;
        for (std::size_t i = 0; i < NCCS; ++i) {
            if (i != VTIME) {
                EXPECT_EQ(t.c_cc[i], 0) << "c_cc[" << i << "] for " << timeout;
            }
        }
    }
}

// Both directions get the rate's own constant; a rate no port has, B0.
TEST(SerialSettings, TheRateGivesBothSpeedsAndAnUnknownRateB0) {
    const std::pair<int, speed_t> cases[] = {
        {50, B50}, {9600, B9600}, {115200, B115200}, {4000000, B4000000}, {0, B0},
        {100, B0}, {14400, B0},   {9601, B0},        {4000001, B0},       {-9600, B0},
    };
    for (const auto& [rate, speed] : cases) {
        SerialSettings settings(8, 1, 0, rate, 0, 0);
        const termios& t = settings.toTermios();
        EXPECT_EQ(cfgetospeed(&t), speed) << rate;
        EXPECT_EQ(cfgetispeed(&t), speed) << rate;
    }
}

TEST(SerialSettings, SetDelayTakesValuesTheConfigurationWouldReject) {
    SerialSettings settings(8, 1, 0, 9600, 0, 100);
    settings.setDelay(10001);
    EXPECT_EQ(settings.delay(), 10001);
    settings.setDelay(600000);
    EXPECT_EQ(settings.delay(), 600000);
}

}  // namespace
}  // namespace qel
