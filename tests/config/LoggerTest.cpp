#include "Logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

TEST(Logger, AFileRemovedMeanwhileIsMadeAnew) {
    TempDir dir;
    const std::string path = dir.file("qel.log");
    Logger::setFile(path);
    Logger::log("first");
    std::filesystem::remove(path);
    Logger::log("second");
    const auto file = lines(TempDir::read(path));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(message(file[0]), "second");
    EXPECT_EQ(message(file[1]), "first");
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

}  // namespace
}  // namespace qel
