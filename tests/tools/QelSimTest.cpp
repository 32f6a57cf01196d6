// The qel-sim binary run as a real process: a test opens its device as the
// daemon would, and the daemon itself talks to it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::Daemon;
using test::TempDir;
using test::TestModels;
using test::ToolProcess;
using Clock = std::chrono::steady_clock;

// qel-sim running, its device path taken from its first line.
class Sim {
public:
    explicit Sim(const std::vector<std::string>& arguments) : tool_(QELSIM_BINARY, arguments) {
        if (tool_.process().waitForOutput("\n")) {
            const std::string output = tool_.output();
            path_ = output.substr(0, output.find('\n'));
        }
    }

    const std::string& path() const { return path_; }
    ToolProcess& tool() { return tool_; }
    // Everything after the device path line.
    std::string lines() const { return tool_.output().substr(path_.size() + 1); }
    bool waitFor(const std::string& text, std::size_t occurrences = 1) {
        return tool_.process().waitForOutput(text, 10s, occurrences);
    }
    int stop(int signal = SIGTERM) {
        ::kill(tool_.process().pid(), signal);
        return tool_.wait();
    }

private:
    ToolProcess tool_;
    std::string path_;
};

// The device opened as the daemon opens its port, attributes left as they are.
class Port {
public:
    explicit Port(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}

    bool isOpen() const { return fd_.isValid(); }

    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Up to count bytes, as many as arrive within the time-out.
    std::string read(std::size_t count, std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        std::string got;
        while (got.size() < count) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{fd_.get(), POLLIN, 0};
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buffer[256];
            const ssize_t n =
                ::read(fd_.get(), buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

private:
    UniqueFd fd_;
};

ToolProcess::Result qelSim(const std::vector<std::string>& arguments) {
    return ToolProcess::run(QELSIM_BINARY, arguments);
}

TEST(QelSim, AnswersEachCommandAfterItsDelayOnARawLine) {
    Sim sim({"--reply", "OK\\x0d\\x00", "--delay", "300"});
    ASSERT_NE(sim.path(), "") << sim.tool().errors();
    const Port port(sim.path());
    ASSERT_TRUE(port.isOpen());
    const std::string answer("OK\r\0", 4);

    // The clock starts before the write: qel-sim may take the bytes before
    // this thread runs again.
    auto start = Clock::now();
    port.write("PON\r");
    // Raw: the carriage return arrives as it is, not as a line feed.
    EXPECT_EQ(port.read(4, 5s), answer);
    EXPECT_GE(Clock::now() - start, 300ms);

    // No terminator: the quiet gap ends the command. The line feed stays one
    // byte, and the answer before is not echoed back as a command.
    start = Clock::now();
    port.write("A\nB");
    EXPECT_EQ(port.read(4, 5s), answer);
    EXPECT_GE(Clock::now() - start, 350ms);

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.lines(),
              "received PON\\x0d [50 4f 4e 0d]\n"
              "replied OK\\x0d\\x00 [4f 4b 0d 00]\n"
              "received A\\x0aB [41 0a 42]\n"
              "replied OK\\x0d\\x00 [4f 4b 0d 00]\n");
    EXPECT_EQ(sim.tool().errors(), "");
}

TEST(QelSim, CommandsEndAtTheTerminatorOrWhenTheLineIsQuiet) {
    struct Case {
        std::vector<std::string> options;
        std::string bytes;
        std::string lines;         // before the end
        std::string unfinished{};  // reported at the end
    };
    const Case cases[] = {
        {{},
         "SHON\rPON\r",
         "received SHON\\x0d [53 48 4f 4e 0d]\nreceived PON\\x0d [50 4f 4e 0d]\n"},
        {{}, "\x02PWR\x03", "received \\x02PWR\\x03 [02 50 57 52 03]\n"},
        {{"-t", "none"},
         "SHON\rPON\r",
         "received SHON\\x0dPON\\x0d [53 48 4f 4e 0d 50 4f 4e 0d]\n"},
        {{"--terminator=\\x03"},
         "\x02PWR\x03\x02",
         "received \\x02PWR\\x03 [02 50 57 52 03]\nreceived \\x02 [02]\n"},
        {{"-t", ";", "-g", "60000"}, "A;B", "received A; [41 3b]\n", "received B [42]\n"},
    };
    for (const auto& c : cases) {
        Sim sim(c.options);
        ASSERT_NE(sim.path(), "") << sim.tool().errors();
        const Port port(sim.path());
        port.write(c.bytes);
        EXPECT_TRUE(sim.waitFor(c.lines)) << sim.lines();
        if (!c.unfinished.empty()) {
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(sim.lines(), c.lines);
        }
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(sim.lines(), c.lines + c.unfinished);
        EXPECT_EQ(sim.tool().errors(), "");
    }
}

TEST(QelSim, TheLinkLeadsToTheLineUntilASignalEndsIt) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        const std::string link = dir.file("projector");
        if (signal == SIGHUP) {
            // Left by a simulator that was killed.
            std::filesystem::create_symlink(dir.file("gone"), link);
        }
        Sim sim({"--link", link});
        ASSERT_NE(sim.path(), "") << sim.tool().errors();
        EXPECT_EQ(std::filesystem::read_symlink(link), sim.path()) << signal;
        const Port port(link);
        port.write("X\r");
        EXPECT_TRUE(sim.waitFor("received X\\x0d [58 0d]\n")) << signal;

        EXPECT_EQ(sim.stop(signal), 0) << signal;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << signal;
        EXPECT_EQ(sim.tool().errors(), "") << signal;
    }
}

TEST(QelSim, ALinkThatCannotBeMadeIsStatusOne) {
    TempDir dir;
    const std::string plain = dir.write("plain", "x");
    struct Case {
        std::string link;
        std::string error;
    };
    const Case cases[] = {
        {plain + "/projector", "cannot link " + plain + "/projector: Not a directory"},
        {plain, "cannot link " + plain + ": File exists"},
        {dir.path(), "cannot link " + dir.path() + ": File exists"},
    };
    for (const auto& c : cases) {
        const auto run = qelSim({"-l", c.link});
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qel-sim: " + c.error + "\n");
    }
    EXPECT_EQ(TempDir::read(plain), "x");
}

TEST(QelSim, UsageErrorsAreStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"-x"}, "unknown option -x"},
        {{"extra"}, "unexpected argument extra"},
        {{"--link"}, "option --link needs a value"},
        {{"-l", ""}, "option -l needs a path"},
        {{"-d", "-1"}, "option -d needs a number from 0 to 3600000, not \"-1\""},
        {{"-g", "0"}, "option -g needs a number from 1 to 3600000, not \"0\""},
        {{"-t", "ab"}, "option -t needs one byte (a character or \\xhh) or none, not \"ab\""},
        {{"-t", ""}, "option -t needs one byte (a character or \\xhh) or none, not \"\""},
        {{"-r", "OK\\xzz"}, "-r: bad \\x escape in \"OK\\xzz\""},
        {{"--help=no"}, "option --help takes no value"},
    };
    for (const auto& c : cases) {
        const auto run = qelSim(c.arguments);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "qel-sim: " + c.error + " (see qel-sim --help)\n");
    }

    const auto help = qelSim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("usage: qel-sim [-l PATH]"), std::string::npos);
    EXPECT_NE(help.out.find("received SHON\\x0d [53 48 4f 4e 0d]"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
}

TEST(QelSimWithDaemon, ShowsTheModelsBytesAndKeepsTheLineUpAcrossRestarts) {
    Sim sim({"--reply", "OK\\x0d"});
    ASSERT_NE(sim.path(), "") << sim.tool().errors();
    TempDir dir;
    const std::string config =
        "definitionfile = " + TestModels::write(dir, "qel.ccd", TestModels::lensModel) +
        "\nprojector = LENS\nserial.device = " + sim.path() + "\n";
    const auto qelctl = [](const Daemon& daemon, const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"-c", "127.0.0.1:" + std::to_string(daemon.port())};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return ToolProcess::run(QELCTL_BINARY, arguments).status;
    };
    const std::string shon = "received SHON\\x0d [53 48 4f 4e 0d]\n";
    {
        Daemon daemon(dir, config);
        ASSERT_TRUE(daemon.started()) << daemon.output();
        EXPECT_EQ(qelctl(daemon, {"SHON"}), 0);
        EXPECT_TRUE(sim.waitFor(shon)) << sim.lines();
        EXPECT_EQ(qelctl(daemon, {"BRIGHTNESS", "50"}), 0);
        EXPECT_TRUE(sim.waitFor("received BRT=050\\x0d [42 52 54 3d 30 35 30 0d]\n"))
            << sim.lines();

        // The daemon closes the port and opens it again.
        EXPECT_EQ(qelctl(daemon, {"RESTART"}), 0);
        ASSERT_TRUE(daemon.process().waitForOutput("[CMDQ] start\n", 10s, 2)) << daemon.output();
        EXPECT_EQ(qelctl(daemon, {"SHON"}), 0);
        EXPECT_TRUE(sim.waitFor(shon, 2)) << sim.lines();
        EXPECT_EQ(daemon.quit(), 0);
        // Both show a command's bytes in the same form.
        EXPECT_NE(daemon.log().find(" sending SHON\\x0d [53 48 4f 4e 0d]\n"), std::string::npos);
    }
    {
        // A new daemon on the line that the last one left.
        Daemon daemon(dir, config);
        ASSERT_TRUE(daemon.started()) << daemon.output();
        EXPECT_EQ(qelctl(daemon, {"ON"}), 0);
        EXPECT_TRUE(sim.waitFor("received PON\\x0d [50 4f 4e 0d]\n")) << sim.lines();
        EXPECT_EQ(daemon.quit(), 0);
    }
    EXPECT_TRUE(sim.waitFor("replied OK\\x0d [4f 4b 0d]\n", 4)) << sim.lines();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.tool().errors(), "");
}

TEST(QelSimWithDaemon, SignalsUnplugReplugAndStallTheLineTheDaemonFollows) {
    TempDir dir;
    const std::string link = dir.file("projector");
    Sim sim({"--link", link});
    ASSERT_NE(sim.path(), "") << sim.tool().errors();
    Daemon daemon(dir,
                  "definitionfile = " + TestModels::write(dir, "qel.ccd", TestModels::lensModel) +
                      "\nprojector = LENS\nserial.device = " + link + "\n");
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string shon = "received SHON\\x0d [53 48 4f 4e 0d]\n";
    daemon.send("SHON");
    ASSERT_TRUE(sim.waitFor(shon)) << sim.lines();
    const auto signal = [&](int number) {
        ASSERT_EQ(::kill(sim.tool().process().pid(), number), 0);
    };

    signal(SIGUSR1);
    EXPECT_TRUE(sim.waitFor("unplugged " + sim.path() + "\n")) << sim.lines();
    EXPECT_TRUE(daemon.process().waitForOutput("[RS232] serial device lost: " + link + ": "))
        << daemon.output();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    signal(SIGUSR1);
    ASSERT_TRUE(sim.waitFor("plugged in /dev/")) << sim.lines();
    ASSERT_TRUE(daemon.process().waitForOutput("[RS232] serial device back: " + link + "\n"))
        << daemon.output();
    const std::string output = sim.lines();
    const auto pluggedIn = output.find("plugged in ");
    const std::string device =
        output.substr(pluggedIn + 11, output.find('\n', pluggedIn) - pluggedIn - 11);
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    daemon.send("SHON");
    EXPECT_TRUE(sim.waitFor(shon, 2)) << sim.lines();

    signal(SIGUSR2);
    ASSERT_TRUE(sim.waitFor("stalled " + device + "\n")) << sim.lines();
    daemon.send("SHON");
    EXPECT_TRUE(daemon.process().waitForOutput("[RS232] write stalled on " + link +
                                               ": dropped SHON\\x0d\n"))
        << daemon.output();
    signal(SIGUSR2);
    ASSERT_TRUE(sim.waitFor("resumed " + device + "\n")) << sim.lines();
    daemon.send("ON");
    EXPECT_TRUE(sim.waitFor("received PON\\x0d [50 4f 4e 0d]\n")) << sim.lines();

    EXPECT_EQ(daemon.quit(), 0);
    EXPECT_EQ(sim.stop(), 0);
    // The stalled command never reached the line, not even once it moved again.
    const std::string lines = sim.lines();
    std::size_t shons = 0;
    for (auto at = lines.find(shon); at != std::string::npos; at = lines.find(shon, at + 1)) {
        ++shons;
    }
    EXPECT_EQ(shons, 2u) << lines;
    EXPECT_EQ(sim.tool().errors(), "");
}

}  // namespace
}  // namespace qel
