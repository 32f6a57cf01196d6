#include "Logger.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::TempDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The text of a log line without its timestamp.
std::string message(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

TEST(Logger, KeepsTheFiftyNewestLinesNewestFirst) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger::setFile(path);
    for (int i = 1; i <= 51; ++i) {
        Logger::log("line " + std::to_string(i));
    }
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 50u);
    EXPECT_EQ(message(file.front()), "line 51");
    EXPECT_EQ(message(file.back()), "line 2");
}

// The file is rewritten in place and cut only when it would be too long:
// after every call it must hold exactly the kept lines, whether the newest
// line is longer or shorter than the one it pushes out, and whatever the
// file held before the log was set.
TEST(Logger, AfterEveryCallTheFileHoldsExactlyTheKeptLines) {
    TempDir dir;
    const std::string path = dir.write("qel.log", std::string(20000, 'x') + "\n");  // an old log
    std::deque<std::string> expected;                                               // newest first
    const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ");
    const auto check = [&](int call) {
        const std::string file = TempDir::read(path);
        const auto got = lines(file);
        ASSERT_EQ(got.size(), expected.size()) << "call " << call;
        std::size_t size = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], got[i].substr(0, 16) + expected[i]) << "call " << call;
            ASSERT_TRUE(std::regex_match(got[i].substr(0, 16), stamp)) << got[i];
            size += got[i].size() + 1;
        }
        ASSERT_EQ(file.size(), size) << "call " << call;  // nothing left behind the last line
    };
    for (int round = 0; round < 2; ++round) {  // the second as at a restart
        Logger::setFile(path);
        expected.clear();
        for (int call = 1; call <= 130; ++call) {
            // Lengths that rise and fall against the lines they replace.
            const std::string text = std::string(static_cast<std::size_t>((call * 37) % 90), 'a') +
                                     "#" + std::to_string(call);
            Logger::log(text);
            expected.push_front(text);
            if (expected.size() > Logger::keptLines) {
                expected.pop_back();
            }
            check(call);
        }
    }
    Logger::setFile("");
}

TEST(Logger, LinesAreTimestampSpaceTextAndEchoShowsTheBareText) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger::setFile(path);
    testing::internal::CaptureStdout();
    Logger::log("echoed = text", true);
    Logger::log("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "echoed = text\n");
    const std::string file = TempDir::read(path);
    EXPECT_TRUE(std::regex_match(
        file, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6} quiet\n"
                         "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6} echoed = text\n")))
        << file;
}

TEST(Logger, MicrosecondsArePaddedToSixDigits) {
    const timeval moments[] = {{1000, 512}, {1000, 0}, {1000, 999999}};
    const char* endings[] = {".000512", ".000000", ".999999"};
    for (int i = 0; i < 3; ++i) {
        const std::string stamp = Logger::timestamp(moments[i]);
        ASSERT_EQ(stamp.size(), 15u) << stamp;
        EXPECT_EQ(stamp.substr(8), endings[i]);
    }
}

// The board runs for years: its clock must not wrap in January 2038 where
// time_t has 32 bits. Seconds of the day are the same in every time zone.
TEST(Logger, TimesAfterJanuary2038) {
    timeval moment{};
    moment.tv_sec = static_cast<decltype(moment.tv_sec)>(2147483648LL + 51);  // 03:14:59 UTC
    moment.tv_usec = 7;
    EXPECT_EQ(Logger::timestamp(moment).substr(6), "59.000007");
}

TEST(Logger, WithoutAPathLinesStayInMemoryUntilSetFile) {
    TempDir dir;
    Logger::setFile("");
    Logger::log("kept in memory");
    const std::string path = dir.file("later.log");
    Logger::setFile(path);
    EXPECT_TRUE(TempDir::read(path).empty());  // nothing written yet
    Logger::log("first of the new log");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(message(file[0]), "first of the new log");
}

TEST(Logger, AnUnwritableFileIsSkippedAndTriedAgain) {
    TempDir dir;
    const std::string blocker = dir.write("run", "");  // a file where a directory belongs
    const std::string path = blocker + "/qel.log";
    Logger::setFile(path);
    Logger::log("while blocked");
    EXPECT_TRUE(TempDir::read(path).empty());

    std::filesystem::remove(blocker);
    std::filesystem::create_directory(blocker);
    Logger::log("after the repair");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[1]), "while blocked");
}

// Looked at once a second, not for every line: a file that someone removed
// is made anew, one that someone lengthened is cut back, at the latest with
// the first line of the next second.
TEST(Logger, AFileRemovedOrLengthenedMeanwhileIsPutRightWithinASecond) {
    const std::function<void(const std::string&)> meddlers[] = {
        [](const std::string& path) { std::filesystem::remove(path); },
        [](const std::string& path) { std::ofstream(path, std::ios::app) << "someone else\n"; },
    };
    for (const auto& meddle : meddlers) {
        TempDir dir;
        const std::string path = dir.file("qel.log");
        Logger::setFile(path);
        Logger::log("first");
        meddle(path);
        std::vector<std::string> expected = {"first"};  // oldest first
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool right = false;
        while (!right && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            expected.push_back("line " + std::to_string(expected.size()));
            Logger::log(expected.back());
            // The file keeps only the newest lines, and the check may come
            // after more than that many.
            const auto file = lines(TempDir::read(path));
            right = file.size() == std::min<std::size_t>(expected.size(), Logger::keptLines);
            for (std::size_t i = 0; right && i < file.size(); ++i) {
                right = message(file[i]) == expected[expected.size() - 1 - i];
            }
        }
        EXPECT_TRUE(right) << TempDir::read(path);
    }
    Logger::setFile("");
}

TEST(Logger, ConcurrentCallersWriteWholeLines) {
    TempDir dir;
    const std::string path = dir.file("threads.log");
    Logger::setFile(path);
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    std::thread first([&] {
        for (int i = 0; i < 40; ++i)
            Logger::log(a);
    });
    std::thread second([&] {
        for (int i = 0; i < 40; ++i)
            Logger::log(b);
    });
    first.join();
    second.join();
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 50u);
    for (const auto& line : file) {
        const std::string text = message(line);
        EXPECT_TRUE(text == a || text == b) << line;
    }
}

// The state letter of one of this process' threads in /proc: 'S' while it
// sleeps, as on a lock it waits for.
char threadState(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// A line logged by another thread while the action runs comes after the
// line of the echoAfter, in the file and on the console.
TEST(Logger, EchoAfterHoldsItsPlaceWhileItsActionRuns) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger::setFile(path);
    std::atomic<long> tid{0};
    std::thread other;
    bool waited = false;
    testing::internal::CaptureStdout();
    Logger::echoAfter("[tag] ", "received", [&] {
        other = std::thread([&] {
            tid = syscall(SYS_gettid);
            Logger::log("reported", true);
        });
        // Until the other thread sleeps on the log's lock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && !waited) {
            waited = tid != 0 && threadState(tid) == 'S';
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    other.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[tag] received\nreported\n");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[0]), "reported");
    EXPECT_EQ(message(file[1]), "received");
}

// A deferred console line comes out before its thread's next console or log
// line, or when flushed, and only once.
TEST(Logger, ADeferredLineComesBeforeItsThreadsNextLine) {
    Logger::setFile("");
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"later\nnext\n", [] { Console::line("next"); }},
        {"later\n", [] { Logger::log("logged only"); }},
        {"later\nechoed\n", [] { Logger::log("echoed", true); }},
        {"later\n[t] tagged\n", [] { Logger::echo("[t] ", "tagged"); }},
        {"later\n", [] {}},
    };
    for (const auto& [expected, next] : cases) {
        testing::internal::CaptureStdout();
        Console::deferLine("later");
        std::thread([] { Console::line("another thread"); }).join();
        next();
        Console::flushDeferred();
        Console::flushDeferred();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "another thread\n" + expected);
    }
}

}  // namespace
}  // namespace qel
