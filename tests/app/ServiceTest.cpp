// The daemon as a service: stop and reload signals, readiness for the
// service manager, and a console that cannot hold it up.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Daemon.h"
#include "PseudoTerminal.h"
#include "TempDir.h"
#include "TestModels.h"
#include "UdpClient.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::Daemon;
using test::PseudoTerminal;
using test::TempDir;
using test::TestModels;
using test::UdpClient;

std::string firstMessage(const std::string& log) {
    const auto space = log.find(' ');
    return log.substr(space + 1, log.find('\n') - space - 1);
}

// What a service manager listens on: a Unix datagram socket, bound to a path
// or, for a name starting with "@", to an abstract name.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) : name_(name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }

    bool bound() const { return bound_; }
    const std::string& name() const { return name_; }

    std::optional<std::string> receive(std::chrono::milliseconds timeout = 10s) const {
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
    }

private:
    std::string name_;
    UniqueFd fd_;
    bool bound_ = false;
};

TEST(Service, StopSignalsEndTheDaemonCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        TempDir dir;
        Daemon daemon(dir, TestModels::dumbConfig(dir));
        ASSERT_TRUE(daemon.started()) << daemon.output();
        ASSERT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
        ASSERT_EQ(kill(daemon.process().pid(), signal), 0);
        EXPECT_EQ(daemon.process().wait(), 0) << name;
        const std::string stopping = "QEL stopping on " + name + ", 0 waiting commands dropped\n";
        EXPECT_NE(daemon.output().find("\n" + stopping), std::string::npos) << daemon.output();
        EXPECT_EQ(firstMessage(daemon.log()), "-- QEL logging end --");
        EXPECT_NE(daemon.log().find(" " + stopping), std::string::npos);
    }
}

// A stop does not wait out the pause after a command, however long SETDELAY
// made it.
TEST(Service, SigtermCutsTheCommandsPauseShort) {
    TempDir dir;
    PseudoTerminal port;
    Daemon daemon(dir, TestModels::lensConfig(dir, port.path()));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    daemon.send("SETDELAY 10000\nSHON\nON");
    ASSERT_EQ(port.readUntil("SHON\r", 5s), "SHON\r");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(daemon.process().pid(), SIGTERM), 0);
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // half the pause
    EXPECT_NE(daemon.output().find("\nQEL stopping on SIGTERM, 1 waiting commands dropped\n"),
              std::string::npos)
        << daemon.output();
    EXPECT_EQ(port.readQuiet(100ms), "");  // not the ON
}

TEST(Service, SighupRestartsLikeRestartAndABrokenConfigurationEndsTheDaemon) {
    TempDir dir;
    Daemon daemon(dir, TestModels::dumbConfig(dir));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string head = "logfile = " + daemon.logPath() +
                             "\ncontrolchannel = 127.0.0.1:" + std::to_string(daemon.port()) + "\n";

    // Another model name, and serial debug level 2 so that no port is needed.
    dir.write("qel.cfg", head + TestModels::dumbConfig(dir, "serial.debug = 2\n"));
    ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
    ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2)) << daemon.output();
    EXPECT_EQ(daemon.waitForStatus("IDLE;;HELO DUMB DEBUG\n"), "IDLE;;HELO DUMB DEBUG\n");
    EXPECT_NE(daemon.output().find("SIGHUP: restart requested\n"), std::string::npos);
    EXPECT_NE(daemon.output().find("QEL restarting on SIGHUP, 0 waiting commands dropped\n"),
              std::string::npos);
    // The log goes on across the restart, with the lines that tell why.
    const std::string log = daemon.log();
    const auto restarting = log.find(" QEL restarting on SIGHUP, 0 waiting commands dropped\n");
    EXPECT_NE(restarting, std::string::npos) << log;
    EXPECT_LT(log.find(" -- QEL logging start --\n"), restarting) << log;
    EXPECT_GT(log.find(" SIGHUP: restart requested\n"), restarting) << log;
    EXPECT_GT(log.rfind(" -- QEL logging start --\n"), restarting) << log;

    dir.write("qel.cfg", head + "this line has no equals sign\n");
    ASSERT_EQ(kill(daemon.process().pid(), SIGHUP), 0);
    EXPECT_EQ(daemon.process().wait(), 1);
    EXPECT_NE(daemon.output().find("\nERROR: [config] " + daemon.configPath() +
                                   ", line 3: parse error\n"),
              std::string::npos)
        << daemon.output();
}

TEST(Service, ReadinessReachesTheNotifySocket) {
    TempDir dir;
    const std::string abstractName = "@qel-test-notify-" + std::to_string(getpid());
    for (const std::string& name : {dir.file("notify"), abstractName}) {
        const NotifySocket manager(name);
        ASSERT_TRUE(manager.bound()) << name;
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        Daemon daemon(dir, TestModels::dumbConfig(dir));
        unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(daemon.started()) << daemon.output();
        const int port = daemon.port();
        const UdpClient client;

        // Ready means answering: STATUS gets its reply at once.
        ASSERT_EQ(manager.receive(), "READY=1") << name;
        client.send(port, "STATUS");
        EXPECT_EQ(client.receive(1s), "IDLE;;HELO DUMB \n");

        client.send(port, "RESTART");
        EXPECT_EQ(manager.receive(), "RELOADING=1");
        EXPECT_EQ(manager.receive(), "READY=1");
        client.send(port, "STATUS");
        EXPECT_EQ(client.receive(1s), "IDLE;;HELO DUMB \n");

        if (name[0] == '@') {
            kill(daemon.process().pid(), SIGTERM);
        } else {
            client.send(port, "QUIT");
        }
        EXPECT_EQ(manager.receive(), "STOPPING=1");
        EXPECT_EQ(daemon.process().wait(), 0);
        EXPECT_EQ(manager.receive(100ms), std::nullopt);
    }
}

// The daemon's standard output is the pipe's write end; the test holds the
// read end, or has closed it.
class ConsolePipe {
public:
    ConsolePipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_.reset(fds[0]);
            write_.reset(fds[1]);
        }
    }

    int writeEnd() const { return write_.get(); }
    void closeReadEnd() { read_.reset(); }

    // Fills the pipe to the brim, as a reader that stopped reading leaves it.
    void fill() const {
        const int flags = fcntl(write_.get(), F_GETFL);
        fcntl(write_.get(), F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, '.');
        while (::write(write_.get(), filler.data(), filler.size()) > 0) {
        }
        fcntl(write_.get(), F_SETFL, flags);
    }

    // Everything in the pipe now.
    std::string drain() const {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd ready{read_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1) {
                return text;
            }
            const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return text;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads until the text has come, for up to the time-out; what came.
    std::string readUntil(const std::string& text, std::chrono::milliseconds timeout) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{read_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 50) == 1) {
                got += drain();
            }
        }
        return got;
    }

private:
    UniqueFd read_;
    UniqueFd write_;
};

TEST(Service, AConsoleWhoseReaderIsGoneDoesNotEndTheDaemon) {
    TempDir dir;
    ConsolePipe console;
    console.closeReadEnd();
    Daemon daemon(dir, TestModels::dumbConfig(dir), {}, console.writeEnd());
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    daemon.send("FOCUS 100\nCLEARFLAGS\n");  // console lines each
    EXPECT_EQ(daemon.status(), "IDLE;;DUMB \n");
    daemon.send("QUIT");
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(firstMessage(TempDir::read(dir.file("qel.log"))), "-- QEL logging end --");
}

TEST(Service, AFullConsoleHoldsNothingUpAndTheLostLinesAreCounted) {
    TempDir dir;
    ConsolePipe console;
    console.fill();
    Daemon daemon(dir, TestModels::dumbConfig(dir), {}, console.writeEnd());
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    for (int i = 0; i < 20; ++i) {
        daemon.send("FOCUS " + std::to_string(i));
    }
    EXPECT_EQ(daemon.status(), "IDLE;;HELO DUMB \n");
    // The log file still has every line.
    const std::string log = TempDir::read(dir.file("qel.log"));
    EXPECT_NE(log.find(" src=127.0.0.1 cmd=FOCUS (19)\n"), std::string::npos) << log;

    // The queue may still be printing: what comes out while the filler is
    // read counts as well.
    std::string drained = console.drain();
    drained.erase(0, drained.find_first_not_of('.'));
    daemon.send("FOCUS 500");
    const std::string after = drained + console.readUntil("src=127.0.0.1 cmd=FOCUS (500)\n", 10s);
    const std::string note = " lines dropped while the console was blocked\n";
    const auto at = after.find(note);
    ASSERT_NE(at, std::string::npos) << after;
    const auto start = after.rfind("[console] ", at);
    ASSERT_NE(start, std::string::npos) << after;
    // Before the second reply at least: the banner, the socket's and the
    // listener's start lines, and one "src=" line per command (the queue's
    // own lines may come later).
    EXPECT_GE(std::stoi(after.substr(start + 10, at - start - 10)), 23) << after;
    EXPECT_NE(after.find("src=127.0.0.1 cmd=FOCUS (500)\n", at), std::string::npos) << after;

    daemon.send("QUIT");
    EXPECT_EQ(daemon.process().wait(), 0);
}

}  // namespace
}  // namespace qel
