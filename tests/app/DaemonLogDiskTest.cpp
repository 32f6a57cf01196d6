// The daemon as a real process whose log file is on a full or a stalled
// disk, mounted in a mount namespace of the daemon's own and seen from here
// through /proc/<pid>/root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Daemon.h"
#include "PseudoTerminal.h"
#include "TempDir.h"
#include "TestModels.h"
#include "TextCount.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::countOf;
using test::Daemon;
using test::PseudoTerminal;
using test::TempDir;
using test::TestModels;

// Runs the rest of the command line in a mount namespace of its own, with a
// tmpfs of 256 KiB at disk that a file "filler" fills up first.
std::vector<std::string> onFullDisk(const std::string& disk) {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount -t tmpfs -o size=256k,mode=0755 qel-test \"$0\" || {\n"
            "  echo 'no tmpfs mounted in a mount namespace of its own: this test needs root"
            " with CAP_SYS_ADMIN'\n"
            "  exit 97\n"
            "}\n"
            "cat /dev/zero > \"$0/filler\" 2>/dev/null\n"
            "exec \"$@\"",
            disk};
}

// The same with an ext4 file system made in the image on a loop device at
// disk: frozen (fsfreeze), it holds every write up until it is thawed, as a
// stalled medium does.
std::vector<std::string> onLoopDisk(const std::string& disk, const std::string& image) {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "PATH=/usr/sbin:/sbin:$PATH\n"
            // A chroot's /dev may have no loop devices: the kernel's, here only.
            "[ -e /dev/loop-control ] || mount -t devtmpfs qel-test /dev || exit 97\n"
            "mkfs.ext4 -q -F \"$1\" && mount -o loop \"$1\" \"$0\" || {\n"
            "  echo 'no ext4 on a loop device in a mount namespace of its own: this test needs"
            " root with CAP_SYS_ADMIN, loop devices and mkfs.ext4'\n"
            "  exit 97\n"
            "}\n"
            "shift\n"
            "exec \"$@\"",
            disk,
            image};
}

// Writes a file at the path until the disk is full; the error that ended it.
int fill(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.isValid()) {
        return errno;
    }
    const std::string block(65536, '\0');
    for (;;) {
        if (::write(file.get(), block.data(), block.size()) < 0) {
            return errno;
        }
    }
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The file once it holds the line that many times.
std::string waitForLog(const std::string& path, const std::string& line, std::size_t times,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string content = TempDir::read(path);
    while (countOf(content, line) < times && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        content = TempDir::read(path);
    }
    EXPECT_EQ(countOf(content, line), times) << line << content;
    return content;
}

bool isStamped(const std::string& line) {
    static const std::regex stamped("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} .*");
    return std::regex_match(line, stamped);
}

// The log on a full disk: every write of it fails, the commands go on to the
// line all the same, STATUS is answered as ever, the console says once why
// the file is not written, and once the disk has room the file gets every
// line kept meanwhile. A disk that fills while the file grows leaves it cut
// after a whole line, never with a cut line or old lines behind new ones.
TEST(DaemonLogDisk, AFullDiskHoldsNothingUpAndTheFileGetsEveryLineOnceItHasRoom) {
    TempDir dir;
    PseudoTerminal port;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    const std::string logPath = disk + "/qel.log";
    Daemon daemon(dir, TestModels::lensConfig(dir, port.path(), "logfile = " + logPath + "\n"),
                  Daemon::Interfaces{}, -1, onFullDisk(disk));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    // The daemon's view of the paths, in its mount namespace.
    const std::string seen = "/proc/" + std::to_string(daemon.process().pid()) + "/root";
    struct statvfs space {};
    ASSERT_EQ(statvfs((seen + disk).c_str(), &space), 0);
    ASSERT_EQ(space.f_bavail, 0u) << "the disk is not full";

    const std::string failed =
        "[log] " + logPath + ": " + std::strerror(ENOSPC) + ": the log file is not written\n";
    EXPECT_TRUE(daemon.process().waitForOutput(failed)) << daemon.output();
    const std::string idle = "IDLE; zoom: undefined focus: undefined;HELO \n";
    const std::pair<std::string, std::string> commands[] = {{"BRIGHTNESS 50", "BRT=050\r"},
                                                            {"SHON", "SHON\r"},
                                                            {"KEYSTONEVERT 1,5", "KV=+1.50\r"},
                                                            {"ON", "PON\r"}};
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (const auto& [command, bytes] : commands) {
        daemon.send(command);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(daemon.status(), idle) << command;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(port.readUntil(bytes, 5s), bytes) << command;
    }
    const double slowestMs = std::chrono::duration<double, std::milli>(slowest).count();
    std::cout << "STATUS answered within " << slowestMs
              << " ms at the slowest while the log's disk was full\n";
    EXPECT_LT(slowestMs, 1000.0);  // a bound for a busy machine, not a measure
    EXPECT_EQ(TempDir::read(seen + logPath), "");
    EXPECT_EQ(countOf(daemon.output(), failed), 1u) << daemon.output();

    // Room again: the next line writes every kept line.
    ASSERT_EQ(unlink((seen + disk + "/filler").c_str()), 0);
    daemon.send("SHON");
    EXPECT_EQ(port.readUntil("SHON\r", 5s), "SHON\r");
    const std::string recovered = waitForLog(seen + logPath, " src=127.0.0.1 cmd=SHON\n", 2);
    for (const std::string line :
         {" src=127.0.0.1 cmd=BRIGHTNESS (50)\n", " src=127.0.0.1 cmd=KEYSTONEVERT (1,5)\n",
          " src=127.0.0.1 cmd=ON\n"}) {
        EXPECT_EQ(countOf(recovered, line), 1u) << line << recovered;
    }
    ASSERT_FALSE(recovered.empty());
    EXPECT_EQ(linesOf(recovered).back().substr(15), " -- QEL logging start --") << recovered;

    // Full again while the file holds one page: the long lines of refused
    // input (at most 5 a second) grow it past that page.
    ASSERT_EQ(fill(seen + disk + "/filler"), ENOSPC);
    const std::string refused(400, 'X');
    for (const std::string batch : {"a", "b"}) {
        if (batch == "b") {
            std::this_thread::sleep_for(1100ms);
        }
        std::string datagram;
        for (int i = 1; i <= 4; ++i) {
            datagram += refused + batch + std::to_string(i) + "\n";
        }
        daemon.send(datagram);
        EXPECT_EQ(daemon.status(), idle);
    }
    EXPECT_TRUE(daemon.process().waitForOutput(failed, 5s, 2)) << daemon.output();
    // Once the newest line's rewrite, the last, is done.
    const std::string newest = refused + "b4\")\n";
    const std::string cut = waitForLog(seen + logPath, newest, 1);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back(), '\n');
    for (const std::string& line : linesOf(cut)) {
        EXPECT_TRUE(isStamped(line)) << line;
    }
    EXPECT_NE(linesOf(cut).front().find(newest.substr(0, newest.size() - 1)), std::string::npos)
        << "the newest first";
    EXPECT_EQ(countOf(cut, " -- QEL logging start --\n"), 0u) << "the disk took every line";

    // Room again: the lines kept meanwhile reach the file, and the cut one
    // was the newest of them.
    ASSERT_EQ(unlink((seen + disk + "/filler").c_str()), 0);
    daemon.send("ON");
    EXPECT_EQ(port.readUntil("PON\r", 5s), "PON\r");
    const std::string on = " src=127.0.0.1 cmd=ON\n";
    const std::string full = waitForLog(seen + logPath, on, 2);
    EXPECT_EQ(countOf(full, refused), 8u) << full;
    const auto at = full.find(cut);
    EXPECT_TRUE(at != std::string::npos && at > 0 && full[at - 1] == '\n') << full << "\n---\n"
                                                                           << cut;
    EXPECT_EQ(daemon.quit(), 0);
}

// The log on a stalled disk: the line of a command received waits for it,
// but not the control channel, which answers STATUS all along and takes
// further commands; once the disk is thawed, everything goes on.
TEST(DaemonLogDisk, AStalledDiskHoldsUpNoStatusReply) {
    TempDir dir;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    const std::string image = dir.write("disk.img", "");
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    const std::string logPath = disk + "/qel.log";
    Daemon daemon(dir, TestModels::dumbConfig(dir, "logfile = " + logPath + "\n"),
                  Daemon::Interfaces{}, -1, onLoopDisk(disk, image));
    ASSERT_TRUE(daemon.started()) << daemon.output();
    const std::string idle = "IDLE;;HELO DUMB \n";
    EXPECT_EQ(daemon.status(), idle);
    const std::string pid = std::to_string(daemon.process().pid());
    const std::string seen = "/proc/" + pid + "/root";

    // Frozen for 6 s, thawed by a process of its own, which outlives this
    // test: a daemon waiting on a frozen disk cannot be killed. Entering the
    // namespace sets the root to the namespace's own, which is not ours in
    // a chroot: the daemon's is named.
    test::ChildProcess freezer({"/usr/bin/nsenter", "--mount=/proc/" + pid + "/ns/mnt",
                                "--root=/proc/" + pid + "/root", "/bin/sh",
                                "-c",
                                "PATH=/usr/sbin:/sbin:$PATH\n"
                                "fsfreeze -f \"$0\" || exit 1\n"
                                "(sleep 6; fsfreeze -u \"$0\") < /dev/null > /dev/null 2>&1 &\n"
                                "echo frozen",
                                disk});
    ASSERT_TRUE(freezer.waitForOutput("frozen\n")) << freezer.output();
    daemon.send("FOCUS 1");
    auto slowest = std::chrono::steady_clock::duration::zero();
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (int i = 2; std::chrono::steady_clock::now() < until; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        answered += daemon.status() == idle;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        daemon.send("FOCUS " + std::to_string(i));
        std::this_thread::sleep_for(50ms);
    }
    const double slowestMs = std::chrono::duration<double, std::milli>(slowest).count();
    std::cout << "STATUS answered " << answered << " times within " << slowestMs
              << " ms at the slowest while the log's disk was frozen\n";
    EXPECT_LT(slowestMs, 1000.0);  // a bound for a busy machine, not a measure
    EXPECT_GT(answered, 0);
    // The disk did hold the log up: the first command's line is not written.
    const std::string focus = " src=127.0.0.1 cmd=FOCUS (1)\n";
    EXPECT_EQ(countOf(TempDir::read(seen + logPath), focus), 0u) << "the disk took the line";
    EXPECT_NE(daemon.output().find("src=127.0.0.1 cmd=FOCUS (2)\n"), std::string::npos)
        << daemon.output();

    // Thawed: the lines reach the file, the commands are carried out.
    const std::string thawed = waitForLog(seen + logPath, focus, 1, 10s);
    ASSERT_FALSE(thawed.empty());
    EXPECT_EQ(linesOf(thawed).back().substr(15), " -- QEL logging start --") << thawed;
    EXPECT_TRUE(
        daemon.process().waitForOutput("[CMDQ] executing cmd: FOCUS (2) (rcvd from ctrlchan)\n"))
        << daemon.output();
    EXPECT_EQ(daemon.quit(), 0);
}

}  // namespace
}  // namespace qel
