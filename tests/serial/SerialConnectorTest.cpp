#include "SerialConnector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Logger.h"
#include "MainConfig.h"
#include "PseudoTerminal.h"
#include "SerialSettings.h"
#include "StatusFlags.h"
#include "StdoutCapture.h"
#include "StringUtil.h"
#include "TempDir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::PseudoTerminal;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// Long enough never to be reached when the bytes come; only a failing test waits it out.
constexpr auto patience = 10s;

// What the action prints on standard output.
template <typename Action>
std::string console(Action&& action) {
    return test::StdoutCapture::of(std::forward<Action>(action));
}

template <typename Action>
Clock::duration elapsed(Action&& action) {
    const auto start = Clock::now();
    action();
    return Clock::now() - start;
}

// The descriptor number of the "[RS232] fd N: " line, -1 without one.
int fdOf(const std::string& text) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("\\[RS232\\] fd ([0-9]+): "))) {
        return -1;
    }
    return std::stoi(match[1]);
}

// The line parameters of a model: 9600 baud, 8 data bits, no parity, one stop bit.
SerialSettings line(int delay, int timeout) {
    return SerialSettings(8, 1, 0, 9600, timeout, delay);
}

class SerialConnectorTest : public testing::Test {
protected:
    void SetUp() override { log_.setFile(logPath_); }

    // The model's line parameters completed by a main configuration that
    // names the device and the debug level.
    std::shared_ptr<SerialSettings> settings(const SerialSettings& model, const std::string& device,
                                             int debug = 0) {
        auto result = std::make_shared<SerialSettings>(model);
        result->load(*MainConfig::createFromFile(dir_.write(
            "qel.cfg",
            "serial.device = " + device + "\nserial.debug = " + std::to_string(debug) + "\n")));
        return result;
    }

    // A connector whose console output goes to opened_.
    std::unique_ptr<SerialConnector> open(const std::shared_ptr<SerialSettings>& s) {
        std::unique_ptr<SerialConnector> connector;
        opened_ = console([&] { connector = std::make_unique<SerialConnector>(*s, log_, flags_); });
        return connector;
    }

    // A connector on the fixture's pseudo-terminal.
    std::unique_ptr<SerialConnector> connect(const SerialSettings& model, int debug = 0) {
        return open(settings(model, pty_.path(), debug));
    }

    // The texts of the log file without their timestamps, newest first.
    std::vector<std::string> logTexts() const {
        std::vector<std::string> texts;
        std::istringstream in(TempDir::read(logPath_));
        for (std::string entry; std::getline(in, entry);) {
            texts.push_back(entry.substr(entry.find(' ') + 1));
        }
        return texts;
    }

    TempDir dir_;
    const std::string logPath_ = dir_.file("qel.log");
    PseudoTerminal pty_;
    std::string opened_;
    Logger log_;
    StatusFlags flags_;
};

TEST_F(SerialConnectorTest, OpeningPrintsTheDescriptorAndLogsTheInitLine) {
    const auto connector = connect(line(100, 0));
    const int fd = fdOf(opened_);
    const std::string init = "serial init " + pty_.path() + " @ 9600 baud, delay = 100ms";
    EXPECT_EQ(opened_, "[RS232] fd " + std::to_string(fd) + ": " + init + "\n");

    // The number printed is the connector's own descriptor of the port.
    struct stat port {};
    struct stat own {};
    ASSERT_EQ(fstat(fd, &port), 0);
    ASSERT_EQ(fstat(pty_.slaveFd(), &own), 0);
    EXPECT_NE(fd, pty_.slaveFd());
    EXPECT_EQ(port.st_rdev, own.st_rdev);

    const std::string file = TempDir::read(logPath_);
    EXPECT_TRUE(
        std::regex_match(file, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} " + init + "\n")))
        << file;
}

TEST_F(SerialConnectorTest, ThePortIsNonBlockingCloseOnExecAndClosedWithTheConnector) {
    auto connector = connect(line(0, 0));
    const int fd = fdOf(opened_);
    ASSERT_GE(fd, 0) << opened_;
    const int status = fcntl(fd, F_GETFL);
    EXPECT_EQ(status & O_ACCMODE, O_RDWR);
    // For good, not toggled around each write: every read follows a poll.
    EXPECT_NE(status & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    connector.reset();
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // As at a restart: the line is still there for a new connector.
    connector = connect(line(0, 0));
    connector->send("PWR\r");
    EXPECT_EQ(pty_.readUntil("\r", patience), "PWR\r");
}

using SerialConnectorDeathTest = SerialConnectorTest;

TEST_F(SerialConnectorDeathTest, ThePortNeverBecomesTheControllingTerminal) {
    const auto s = settings(line(0, 0), pty_.path());
    // A session leader without a controlling terminal acquires the first
    // terminal it opens unless the open says otherwise.
    EXPECT_EXIT(
        {
            if (setsid() < 0) {
                _exit(2);
            }
            SerialConnector connector(*s, log_, flags_);
            _exit(tcgetsid(pty_.slaveFd()) < 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SerialConnectorTest, OpeningAppliesTheLineSettingsToThePort) {
    SerialSettings model(7, 2, 1, 19200, 250, 0);
    auto connector = connect(model);
    termios port{};
    ASSERT_EQ(tcgetattr(pty_.slaveFd(), &port), 0);
    EXPECT_EQ(cfgetospeed(&port), B19200);
    EXPECT_EQ(cfgetispeed(&port), B19200);
    EXPECT_EQ(port.c_cc[VTIME], 2);
    EXPECT_EQ(port.c_cc[VMIN], 0);
    EXPECT_EQ(port.c_iflag, 0u);
    EXPECT_EQ(port.c_oflag, 0u);
    EXPECT_EQ(port.c_lflag, 0u);
    // A pseudo-terminal forces 8 data bits without parity; the other flags stay as set.
    const tcflag_t kept = CSTOPB | PARODD | CREAD | CLOCAL | CRTSCTS | HUPCL;
    EXPECT_EQ(port.c_cflag & kept, CSTOPB | PARODD | CREAD | CLOCAL);

    // A rate that the speed table lacks gives the port speed B0.
    connector.reset();
    connector = connect(SerialSettings(8, 1, 0, 100, 0, 0));
    ASSERT_EQ(tcgetattr(pty_.slaveFd(), &port), 0);
    EXPECT_EQ(cfgetospeed(&port), B0);
}

// A device that is not there (an adapter unplugged at the start) leaves the
// connector offline; one that is there and cannot be opened, or is no
// terminal, is an error.
TEST_F(SerialConnectorTest, ADeviceThatCannotBeOpenedIsAnErrorBelowLevelTwo) {
    const std::string blocker = dir_.write("plain-file", "");
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir_.file("no-such-tty");
    const std::string prefix = "[RS232] could not init serial device: ";
    struct Case {
        std::string device;
        int debug;
        std::string error;  // none: offline
        std::string output;
    };
    const Case cases[] = {
        {missing, 0, "",
         "[RS232] serial device missing: " + missing + ": " + std::strerror(ENOENT) + "\n"},
        {blocker + "/tty", 1, prefix + std::strerror(ENOTDIR),
         ""},  // root cannot open through a file either
        {blocker, 0, prefix + blocker + " is not a terminal", ""},
        {dir_.path(), 0, prefix + dir_.path() + " is not a terminal", ""},
        {fifo, 0, prefix + fifo + " is not a terminal", ""},
    };
    for (const auto& c : cases) {
        const auto s = settings(line(0, 0), c.device, c.debug);
        std::string message;
        bool offline = false;
        const std::string out = console([&] {
            try {
                SerialConnector connector(*s, log_, flags_);
                offline = connector.isOffline();
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
        });
        EXPECT_EQ(message, c.error) << c.device;
        EXPECT_EQ(offline, c.error.empty()) << c.device;
        EXPECT_EQ(out, c.output);
    }
    EXPECT_EQ(flags_.text(), "HELO OFFLINE ");
}

TEST_F(SerialConnectorTest, SendWritesEveryByteValueUnchanged) {
    auto connector = connect(line(0, 0));
    std::string every;
    for (int value = 0; value < 256; ++value) {
        every += static_cast<char>(value);
    }
    const std::string zeros("\0A\0", 3);
    connector->send(every);
    connector->send(zeros);
    EXPECT_EQ(pty_.read(every.size() + zeros.size(), patience), every + zeros);
    EXPECT_EQ(pty_.readQuiet(100ms), "");  // nothing added to them
}

TEST_F(SerialConnectorTest, EachCommandIsLoggedAndLevelZeroPrintsNothing) {
    auto connector = connect(line(0, 0));
    const std::pair<std::string, std::string> commands[] = {
        {"A\r\xff", "sending A\\x0d\\xff [41 0d ff]"},
        {"PWR ON", "sending PWR ON [50 57 52 20 4f 4e]"},
        {std::string("P\0", 2), "sending P\\x00 [50 00]"},
    };
    std::string sent;
    const std::string out = console([&] {
        for (const auto& command : commands) {
            connector->send(command.first);
            sent += command.first;
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(pty_.readUntil(commands[2].first, patience), sent);
    const std::vector<std::string> expected = {
        commands[2].second, commands[1].second, commands[0].second,
        "serial init " + pty_.path() + " @ 9600 baud, delay = 0ms"};
    EXPECT_EQ(logTexts(), expected);
}

TEST_F(SerialConnectorTest, LevelOnePrintsEachCommandOnTheConsoleToo) {
    auto connector = connect(line(0, 0), 1);
    const std::string out = console([&] { connector->send("A\r\xff"); });
    EXPECT_EQ(out, "[RS232] sending: A\\x0d\\xff [41 0d ff]\n");
    EXPECT_EQ(logTexts().front(), "sending A\\x0d\\xff [41 0d ff]");
    EXPECT_EQ(pty_.read(3, patience), "A\r\xff");
}

TEST_F(SerialConnectorTest, EachSendPausesForTheDelayReadAtThatSend) {
    const auto s = settings(line(150, 0), pty_.path());
    const auto connector = open(s);
    EXPECT_GE(elapsed([&] { connector->send("A"); }), 150ms);
    connector->settings().setDelay(300);
    EXPECT_GE(elapsed([&] { connector->send("B"); }), 300ms);
    EXPECT_EQ(pty_.read(2, patience), "AB");
}

TEST_F(SerialConnectorTest, ASilentProjectorCostsTheReadTimeOutWithoutAnError) {
    auto connector = connect(line(0, 300));
    Clock::duration took{};
    const std::string out = console([&] { took = elapsed([&] { connector->send("A"); }); });
    EXPECT_EQ(out, "");
    EXPECT_GE(took, 300ms);
}

TEST_F(SerialConnectorTest, AReplyInPiecesIsReadUntilTheLineHasBeenQuiet) {
    // 650 ms reads as 600 ms of quiet, the whole tenths. The pieces come
    // 150 ms apart and span more than the quiet period: each one restarts
    // it. The piece after a longer pause is left for the next command.
    struct Case {
        std::vector<std::pair<int, std::string>> pieces;  // pause before, bytes
        std::string unread;
    };
    const Case cases[] = {
        {{{0, "O"}, {150, "K"}, {150, "\r"}, {150, "O"}, {150, "K\r"}, {150, "!"}}, ""},
        {{{0, "OK\r"}, {1000, "LATE"}}, "LATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unread);
        PseudoTerminal pty;
        const auto connector = open(settings(line(0, 650), pty.path()));
        auto projector = std::async(std::launch::async, [&] {
            const std::string command = pty.read(1, patience);
            for (const auto& [pause, bytes] : c.pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                pty.write(bytes);
            }
            return command;
        });
        connector->send("?");
        EXPECT_EQ(projector.get(), "?");
        EXPECT_EQ(pty.takeUnreadInput(200ms), c.unread);
    }
}

TEST_F(SerialConnectorTest, BelowATenthOnlyTheWaitingReplyIsRead) {
    for (const int timeout : {0, 99}) {
        SCOPED_TRACE(timeout);
        PseudoTerminal pty;
        const auto connector = open(settings(line(0, timeout), pty.path()));
        pty.write("OK\r");  // waits in the input queue before the command
        auto projector = std::async(std::launch::async, [&] {
            const std::string command = pty.read(1, patience);
            std::this_thread::sleep_for(80ms);
            pty.write("LATE");
            return command;
        });
        connector->send("?");
        EXPECT_EQ(projector.get(), "?");
        EXPECT_EQ(pty.takeUnreadInput(200ms), "LATE");
    }
}

TEST_F(SerialConnectorTest, ALongReplyIsTakenTwoHundredBytesPerCommand) {
    struct Case {
        std::size_t answer;
        int sends;
        std::size_t leftFrom;  // the first answer byte nobody has read
    };
    const Case cases[] = {{250, 1, 200}, {250, 2, 250}, {450, 2, 400}, {200, 1, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + " bytes, " + std::to_string(c.sends) + " sends");
        PseudoTerminal pty;
        // A time-out, so that no read gives up on bytes still on their way.
        const auto connector = open(settings(line(0, 100), pty.path()));
        std::string answer;
        for (std::size_t i = 0; i < c.answer; ++i) {
            answer += static_cast<char>(i % 251);
        }
        pty.write(answer);
        for (int i = 0; i < c.sends; ++i) {
            connector->send("?");
        }
        EXPECT_EQ(pty.read(c.sends, patience), std::string(c.sends, '?'));
        EXPECT_EQ(pty.takeUnreadInput(200ms), answer.substr(c.leftFrom));
    }
}

TEST_F(SerialConnectorDeathTest, AReadThatSaysTheDeviceIsGoneIsReportedOnceAsTheLoss) {
    // A reply is waiting, but the port is the controlling terminal of a
    // process that is not in its foreground: with SIGTTIN ignored, every
    // read of it fails with EIO.
    const auto s = settings(line(0, 100), pty_.path());
    // EIO is what a port says when its device has gone: it is taken for a
    // loss, reported in one line.
    const std::string expected =
        "[RS232] serial device lost: " + pty_.path() + ": " + std::strerror(EIO) + "\n";
    EXPECT_EXIT(
        {
            signal(SIGTTIN, SIG_IGN);
            signal(SIGTTOU, SIG_IGN);
            if (setsid() < 0) {
                _exit(2);
            }
            const int terminal =
                ::open(pty_.path().c_str(), O_RDWR);  // becomes the controlling one
            int hold[2];
            if (terminal < 0 || pipe(hold) != 0) {
                _exit(3);
            }
            const pid_t foreground = fork();
            if (foreground == 0) {
                ::close(hold[1]);
                char byte;
                (void)!::read(hold[0], &byte, 1);  // until the test is done
                _exit(0);
            }
            if (foreground < 0 || setpgid(foreground, foreground) != 0 ||
                tcsetpgrp(terminal, foreground) != 0) {
                _exit(4);
            }
            SerialConnector connector(*s, log_, flags_);
            pty_.write("OK\r");
            bool sent = false;
            const std::string out = console([&] { sent = connector.send("A"); });
            ::close(hold[1]);
            // The loss flushes the line, bytes still on their way included:
            // that the write went out whole is what send says.
            _exit(out == expected && sent ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Polls the condition every 10 ms until it holds or the patience runs out.
template <typename Condition>
bool eventually(Condition&& condition) {
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t countOf(const std::vector<std::string>& texts, const std::string& start) {
    std::size_t count = 0;
    for (const auto& text : texts) {
        count += text.rfind(start, 0) == 0;
    }
    return count;
}

// Points link at target in one step, as udev moves a by-id link.
void relink(const std::string& link, const std::string& target) {
    const std::string fresh = link + ".new";
    ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0) << std::strerror(errno);
}

// The port reached through a stable link, as under /dev/serial/by-id.
class SerialFaultTest : public SerialConnectorTest {
protected:
    void SetUp() override {
        SerialConnectorTest::SetUp();
        relink(link_, pty_.path());
    }

    std::unique_ptr<SerialConnector> connectByLink(const SerialSettings& model) {
        auto connector = open(settings(model, link_));
        connector->setOnLost([this] { ++losses_; });
        return connector;
    }

    const std::string link_ = dir_.file("by-id-projector");
    std::atomic<int> losses_{0};
};

TEST_F(SerialFaultTest, AnUnplugWhileIdleIsNoticedOnceAndEndsEverySend) {
    auto connector = connectByLink(line(0, 0));
    EXPECT_FALSE(connector->isOffline());
    pty_.hangUp();
    ASSERT_TRUE(eventually([&] { return losses_ == 1; }));
    EXPECT_TRUE(connector->isOffline());
    EXPECT_EQ(flags_.text(), "HELO OFFLINE ");
    EXPECT_EQ(logTexts().front(), "serial device lost: " + link_ + ": hung up");

    // Nothing is written, logged or kept for later while the device is away.
    const auto before = logTexts();
    std::string out = console([&] {
        EXPECT_FALSE(connector->send("SHON\r"));
        EXPECT_FALSE(connector->send("ON\r"));
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(logTexts(), before);
    EXPECT_EQ(losses_, 1);
}

TEST_F(SerialFaultTest, ALossWhileTwoThreadsSendIsReportedOnce) {
    auto connector = connectByLink(line(0, 0));
    std::atomic<int> sent{0};
    auto sender = [&] {
        return std::thread([&] {
            for (int i = 0; i < 2000 && !connector->isOffline(); ++i) {
                sent += connector->send("A") ? 1 : 0;
            }
        });
    };
    std::thread first = sender();
    std::thread second = sender();
    ASSERT_EQ(pty_.read(1, patience), "A");
    pty_.hangUp();
    first.join();
    second.join();
    ASSERT_TRUE(eventually([&] { return losses_ >= 1; }));
    EXPECT_EQ(losses_, 1);
    const auto texts = logTexts();
    EXPECT_EQ(countOf(texts, "serial device lost: " + link_ + ": "), 1u);
    // No line says a byte went out after the loss.
    const auto lost = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("serial device lost: ", 0) == 0;
    });
    EXPECT_EQ(std::count(texts.begin(), lost, std::string("sending A [41]")), 0);
    EXPECT_GT(sent, 0);
}

TEST_F(SerialFaultTest, TheDeviceBackAtTheSameLinkIsOpenedWithTheSameSettings) {
    auto connector = connectByLink(SerialSettings(7, 2, 1, 19200, 0, 0));
    pty_.hangUp();
    ASSERT_TRUE(eventually([&] { return connector->isOffline(); }));

    // The adapter comes back under another device name; the link follows it.
    PseudoTerminal replugged;
    relink(link_, replugged.path());
    // The line comes just after the port is taken back.
    ASSERT_TRUE(eventually([&] {
        return !connector->isOffline() && logTexts().front() == "serial device back: " + link_;
    }));
    EXPECT_EQ(flags_.text(), "HELO ");
    termios port{};
    ASSERT_EQ(tcgetattr(replugged.slaveFd(), &port), 0);
    EXPECT_EQ(cfgetospeed(&port), B19200);
    EXPECT_NE(port.c_cflag & CSTOPB, 0u);

    EXPECT_TRUE(connector->send("PWR\r"));
    EXPECT_EQ(replugged.readUntil("\r", patience), "PWR\r");
    const auto texts = logTexts();
    EXPECT_EQ(texts.front(), "sending PWR\\x0d [50 57 52 0d]");
    // Looking for the device while it was away logged nothing.
    EXPECT_EQ(countOf(texts, "serial device "), 2u);
    EXPECT_EQ(losses_, 1);
}

TEST_F(SerialFaultTest, AFailedWriteIsReportedAndTheNextCommandTriesAgain) {
    // A device that refuses every write without going away.
    ASSERT_EQ(::access("/dev/full", W_OK), 0);
    auto connector = open(settings(line(0, 0), "/dev/full"));
    for (const char* command : {"A\r", "B"}) {
        SCOPED_TRACE(command);
        bool sent = true;
        const std::string out = console([&] { sent = connector->send(command); });
        EXPECT_FALSE(sent);
        const std::string text = "could not send " + StringUtil::escape(command) + " " +
                                 StringUtil::hexList(command) + ": " + std::strerror(ENOSPC);
        EXPECT_EQ(out, "[RS232] " + text + "\n");
        EXPECT_EQ(logTexts().front(), text);
        EXPECT_FALSE(connector->isOffline());
    }
    EXPECT_EQ(countOf(logTexts(), "sending "), 0u);
}

TEST_F(SerialFaultTest, AWriteThatTheLineNeverTakesIsDroppedAtItsDeadline) {
    // 9600 baud: the 96 characters take 100 ms of line time.
    auto connector = connectByLink(line(0, 0));
    const std::string command = std::string(95, 'x') + "\r";
    ASSERT_EQ(connector->lineTime(command.size()), 100ms);
    ASSERT_EQ(tcflow(pty_.slaveFd(), TCOOFF), 0);  // as a stuck flow control holds a port

    bool sent = true;
    Clock::duration took{};
    const std::string out =
        console([&] { took = elapsed([&] { sent = connector->send(command); }); });
    EXPECT_FALSE(sent);
    EXPECT_GE(took, 1100ms);
    EXPECT_LT(took, patience);
    const std::string text =
        "write stalled on " + link_ + ": dropped " + StringUtil::escape(command);
    EXPECT_EQ(out, "[RS232] " + text + "\n");
    EXPECT_EQ(logTexts().front(), text);
    EXPECT_FALSE(connector->isOffline());

    // The line moves again: the dropped command stays dropped, the next goes out.
    ASSERT_EQ(tcflow(pty_.slaveFd(), TCOON), 0);
    EXPECT_TRUE(connector->send("ON\r"));
    EXPECT_EQ(pty_.readQuiet(200ms), "ON\r");
    EXPECT_EQ(losses_, 0);
}

TEST_F(SerialConnectorTest, LineTimeCountsEveryBitOfACharacter) {
    struct Case {
        SerialSettings model;
        std::size_t characters;
        std::chrono::milliseconds time;
    };
    const Case cases[] = {
        {SerialSettings(8, 1, 0, 9600, 0, 0), 96, 100ms},  // 10 bits
        {SerialSettings(7, 2, 2, 1200, 0, 0), 12, 110ms},  // 11 bits
        {SerialSettings(8, 1, 0, 115200, 0, 0), 1, 1ms},   // rounded up
        {SerialSettings(8, 1, 0, 100, 0, 0), 1000, 0ms},   // no such speed
        {SerialSettings(8, 1, 0, 9600, 0, 0), 0, 0ms},
    };
    for (const auto& c : cases) {
        const auto connector = connect(c.model);
        EXPECT_EQ(connector->lineTime(c.characters), c.time)
            << c.model.baudrate() << " baud, " << c.characters << " characters";
    }
}

TEST_F(SerialConnectorTest, TwoThreadsSendingAtOnceTakeTheLineInTurn) {
    constexpr int delay = 30;
    constexpr int perThread = 5;
    auto connector = connect(line(delay, 0));
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    auto sender = [&](const std::string& command) {
        return std::thread([&, command] {
            started.wait();
            for (int i = 0; i < perThread; ++i) {
                connector->send(command);
            }
        });
    };
    std::thread first = sender(a);
    std::thread second = sender(b);
    const auto start = Clock::now();
    go.set_value();
    const std::string received = pty_.read(2 * perThread * a.size(), patience);
    first.join();
    second.join();
    // Each pause belongs to its own command: none of them overlap.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2 * perThread * delay));

    ASSERT_EQ(received.size(), 2 * perThread * a.size());
    int as = 0;
    int bs = 0;
    for (std::size_t at = 0; at < received.size(); at += a.size()) {
        const std::string command = received.substr(at, a.size());
        as += command == a;
        bs += command == b;
    }
    EXPECT_EQ(as, perThread);
    EXPECT_EQ(bs, perThread);
}

std::atomic<bool> interrupted{false};

void noteInterrupt(int) {
    interrupted = true;
}

TEST_F(SerialConnectorTest, AWriteCutShortByASignalIsCompleted) {
    // Far more than the pseudo-terminal buffers, so that the write blocks
    // until the test reads; a signal then ends it early with a part written.
    std::string command;
    for (std::size_t i = 0; i < (256u << 10); ++i) {
        command += static_cast<char>(i % 253);
    }
    auto connector = connect(line(0, 0));

    struct sigaction action {};
    action.sa_handler = noteInterrupt;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    interrupted = false;

    std::thread sender([&] { connector->send(command); });
    std::string received = pty_.read(1, patience);  // the write has begun and cannot have ended
    ASSERT_EQ(received.size(), 1u);
    // The line stays full until the handler has run. ThreadSanitizer now and
    // then loses a signal that reaches a thread between two calls, so it is
    // sent again until one lands.
    const auto deadline = Clock::now() + patience;
    while (!interrupted && Clock::now() < deadline) {
        pthread_kill(sender.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(10ms);
    }
    received += pty_.read(command.size() - 1, patience);
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(interrupted);
    EXPECT_EQ(received.size(), command.size());
    EXPECT_TRUE(received == command);
}

TEST_F(SerialConnectorTest, LevelTwoWithoutADeviceOnlyLogsAndStillPauses) {
    ASSERT_EQ(flags_.text().find("DEBUG"), std::string::npos);
    const auto s = settings(line(120, 0), dir_.file("no-such-tty"), 2);
    const auto connector = open(s);
    EXPECT_EQ(opened_,
              "[RS232] entering NO_SERIAL_DEVICE debug mode: serial init & write disabled\n");
    EXPECT_EQ(logTexts(),
              std::vector<std::string>{"# serial debug mode: not writing to serial port"});
    EXPECT_NE(flags_.text().find("DEBUG"), std::string::npos);

    Clock::duration took{};
    const std::string out = console([&] { took = elapsed([&] { connector->send("A\r\xff"); }); });
    EXPECT_EQ(out, "[RS232] DEBUG - command string is: A\\x0d\\xff [41 0d ff]\n");
    EXPECT_EQ(logTexts().front(), "DEBUG - command string is: A\\x0d\\xff [41 0d ff]");
    EXPECT_GE(took, 120ms);
}

TEST_F(SerialConnectorTest, LevelTwoLeavesARealPortAlone) {
    termios before{};
    ASSERT_EQ(tcgetattr(pty_.slaveFd(), &before), 0);
    auto connector = connect(line(0, 0), 2);
    console([&] { connector->send("A\r"); });
    EXPECT_EQ(pty_.readQuiet(200ms), "");
    termios after{};
    ASSERT_EQ(tcgetattr(pty_.slaveFd(), &after), 0);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace
}  // namespace qel
