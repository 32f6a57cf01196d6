#include "Logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "StdoutCapture.h"
#include "TempDir.h"
#include "UniqueFd.h"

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
    Logger log;
    TempDir dir;
    const std::string path = dir.file("qel.log");
    log.setFile(path);
    for (int i = 1; i <= 51; ++i) {
        log.log("line " + std::to_string(i));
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
    Logger log;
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
    // The second round as at a restart: the same path, and the log goes on.
    for (int round = 0; round < 2; ++round) {
        log.setFile(path);
        for (int call = 1; call <= 130; ++call) {
            // Lengths that rise and fall against the lines they replace.
            const std::string text = std::string(static_cast<std::size_t>((call * 37) % 90), 'a') +
                                     "#" + std::to_string(call);
            log.log(text);
            expected.push_front(text);
            if (expected.size() > Logger::keptLines) {
                expected.pop_back();
            }
            check(call);
        }
    }
    log.setFile("");
}

TEST(Logger, LinesAreTimestampSpaceTextAndEchoShowsTheBareText) {
    Logger log;
    TempDir dir;
    const std::string path = dir.file("qel.log");
    log.setFile(path);
    testing::internal::CaptureStdout();
    log.log("echoed = text", true);
    log.log("quiet");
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
    Logger log;
    TempDir dir;
    log.setFile("");
    log.log("kept in memory");
    const std::string path = dir.file("later.log");
    log.setFile(path);
    EXPECT_TRUE(TempDir::read(path).empty());  // nothing written yet
    log.log("first of the new log");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(message(file[0]), "first of the new log");
}

TEST(Logger, AnUnwritableFileIsSkippedAndTriedAgain) {
    Logger log;
    TempDir dir;
    const std::string blocker = dir.write("run", "");  // a file where a directory belongs
    const std::string path = blocker + "/qel.log";
    log.setFile(path);
    log.log("while blocked");
    EXPECT_TRUE(TempDir::read(path).empty());

    std::filesystem::remove(blocker);
    std::filesystem::create_directory(blocker);
    log.log("after the repair");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[1]), "while blocked");
}

// Looked at once a second, not for every line: a file that someone removed
// is made anew, one that someone lengthened is cut back, at the latest with
// the first line of the next second.
TEST(Logger, AFileRemovedOrLengthenedMeanwhileIsPutRightWithinASecond) {
    Logger log;
    const std::function<void(const std::string&)> meddlers[] = {
        [](const std::string& path) { std::filesystem::remove(path); },
        [](const std::string& path) { std::ofstream(path, std::ios::app) << "someone else\n"; },
    };
    for (const auto& meddle : meddlers) {
        TempDir dir;
        const std::string path = dir.file("qel.log");
        log.setFile(path);
        log.log("first");
        meddle(path);
        std::vector<std::string> expected = {"first"};  // oldest first
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool right = false;
        while (!right && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            expected.push_back("line " + std::to_string(expected.size()));
            log.log(expected.back());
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
    log.setFile("");
}

TEST(Logger, ConcurrentCallersWriteWholeLines) {
    Logger log;
    TempDir dir;
    const std::string path = dir.file("threads.log");
    log.setFile(path);
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    std::thread first([&] {
        for (int i = 0; i < 40; ++i)
            log.log(a);
    });
    std::thread second([&] {
        for (int i = 0; i < 40; ++i)
            log.log(b);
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

// A line logged by another thread while the place's work is handed on comes
// after the place's line, in the file and on the console, though it is
// written first; the place's line is in the file once the place ends.
TEST(Logger, APlaceKeepsItsLineBeforeTheLinesLoggedMeanwhile) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger log;
    log.setFile(path);
    testing::internal::CaptureStdout();
    {
        Logger::Place place(log);
        std::thread([&] { log.log("reported", true); }).join();
        const auto meanwhile = lines(TempDir::read(path));
        ASSERT_EQ(meanwhile.size(), 1u);  // the other line is in the file at its return
        EXPECT_EQ(message(meanwhile[0]), "reported");
        place.write("[tag] ", "received", true);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[tag] received\nreported\n");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[0]), "reported");
    EXPECT_EQ(message(file[1]), "received");

    // A place never written leaves no line and holds up no output.
    testing::internal::CaptureStdout();
    { Logger::Place unused(log); }
    log.log("after", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
    EXPECT_EQ(lines(TempDir::read(path)).size(), 3u);
}

// A batch's lines take their place when written and are in the file once
// the batch ends.
TEST(Logger, ABatchsLinesReachTheFileWhenItEnds) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger log;
    log.setFile(path);
    testing::internal::CaptureStdout();
    {
        Logger::Batch batch(log);
        batch.echo("[RS232] ", "first");
        batch.log("second");
        EXPECT_EQ(TempDir::read(path), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RS232] first\n");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[0]), "second");
    EXPECT_EQ(message(file[1]), "first");
}

// A NoWait thread never writes the file once the log's thread runs, which
// writes its lines in the log's order; before, the caller does. A log that
// ends has written every line handed on.
TEST(Logger, ANoWaitThreadsLinesReachTheFileThroughTheLogsThread) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    const auto noWait = [](const std::function<void()>& calls) {
        std::thread([&] {
            const Logger::NoWait noWait;
            calls();
        }).join();
    };
    {
        Logger log;
        log.setFile(path);
        noWait([&] { log.log("before the log's thread"); });
        EXPECT_EQ(lines(TempDir::read(path)).size(), 1u);
        log.startWriter();
        noWait([&] {
            for (int i = 1; i <= 60; ++i) {
                log.log("handed on " + std::to_string(i));
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (TempDir::read(path).find("handed on 60\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto file = lines(TempDir::read(path));
        ASSERT_EQ(file.size(), Logger::keptLines);
        for (std::size_t i = 0; i < file.size(); ++i) {
            EXPECT_EQ(message(file[i]), "handed on " + std::to_string(60 - i));
        }
        log.log("waited for");
        noWait([&] { log.log("last"); });
    }
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), Logger::keptLines);
    EXPECT_EQ(message(file[0]), "last");
    EXPECT_EQ(message(file[1]), "waited for");
}

// Something other than a regular file at the path is never opened as the
// log: at the start an error names it; put there later (a FIFO, a link), it
// is not written and said so once, and no call waits for it, also with a
// reader at the FIFO.
TEST(Logger, AFifoOrALinkAtThePathIsRefusedAndNeverWaitedFor) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string target = dir.write("target.log", "kept\n");
    const std::string link = dir.file("link.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::pair<std::string, std::string> refused[] = {
        {fifo, "[log] " + fifo + ": not a regular file"},
        {link, "[log] " + link + ": a symbolic link, not followed"},
        {dir.path(), "[log] " + dir.path() + ": not a regular file"},
        {"/dev/null", "[log] /dev/null: not a regular file"},
    };
    Logger log;
    for (const auto& [path, error] : refused) {
        try {
            log.setFile(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& caught) {
            EXPECT_EQ(caught.what(), error);
        }
    }

    for (const auto& [meddled, fault] :
         {std::pair<std::string, std::string>{fifo, ": not a regular file"},
          {link, ": a symbolic link, not followed"}}) {
        const std::string path = dir.file("qel.log");
        log.setFile(path);
        log.log("before");
        ASSERT_EQ(std::rename(meddled.c_str(), path.c_str()), 0);
        const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // Looked at again with the first line of a new second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string out = test::StdoutCapture::of([&] {
            log.log("after");
            log.log("and more");
        });
        EXPECT_EQ(out, "[log] " + path + fault + ": the log file is not written\n");
        EXPECT_EQ(TempDir::read(target), "kept\n");
        ASSERT_EQ(std::rename(path.c_str(), meddled.c_str()), 0);
        log.setFile("");
    }
}

// A deferred console line comes out before its thread's next console or log
// line, or when flushed, and only once.
TEST(Logger, ADeferredLineComesBeforeItsThreadsNextLine) {
    Logger log;
    log.setFile("");
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"later\nnext\n", [] { Console::line("next"); }},
        {"later\n", [&] { log.log("logged only"); }},
        {"later\nechoed\n", [&] { log.log("echoed", true); }},
        {"later\n[t] tagged\n", [&] { log.echo("[t] ", "tagged"); }},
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
