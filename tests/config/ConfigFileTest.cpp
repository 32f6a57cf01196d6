#include "ConfigFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace qel {
namespace {

using Table = std::map<std::string, std::string>;
using test::TempDir;

// Exposes the table for comparison.
class InspectableConfig : public ConfigFile {
public:
    using ConfigFile::ConfigFile;
    const Table& table() const { return entries_; }
    void set(const std::string& key, const std::string& value) { entries_[key] = value; }
};

const std::string sample =
    "#lines like this one are comments\n"
    "; and so are these\n"
    "   alpha   =  one two\n"
    "beta=x # y\n"
    "gamma = a = b\n"
    "delta =\n"
    "beta = second\n";

const Table sampleTable = {
    {"alpha", "one two"}, {"beta", "second"}, {"delta", ""}, {"gamma", "a = b"}};

std::string parseError(const std::string& path, int line) {
    return "[config] " + path + ", line " + std::to_string(line) + ": parse error";
}

TEST(ConfigFile, ReadsTheSampleFile) {
    TempDir dir;
    InspectableConfig config(dir.write("a.cfg", sample));
    EXPECT_EQ(config.table(), sampleTable);
}

TEST(ConfigFile, CrLfLineEndsReadLikeLf) {
    std::string crlf;
    for (const char c : sample) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    TempDir dir;
    InspectableConfig config(dir.write("crlf.cfg", crlf));
    EXPECT_EQ(config.table(), sampleTable);
}

TEST(ConfigFile, LineSyntaxCases) {
    struct Case {
        std::string content;
        Table expected;
    };
    const Case cases[] = {
        {"k=v\n", {{"k", "v"}}},
        {" \t k \t = \t v \t \n", {{"k", "v"}}},
        {"k = a\tb  c\n", {{"k", "a\tb  c"}}},
        {"= value\n", {{"", "value"}}},
        {"k = v ; not a comment # nor this\n", {{"k", "v ; not a comment # nor this"}}},
        {"  # indented comment\n\n\t\nk=v", {{"k", "v"}}},  // no line end at the end
        {"k = one\nk = two\n", {{"k", "two"}}},
        {std::string("k = a\0b\n", 8), {{"k", std::string("a\0b", 3)}}},
        {"k = " + std::string(ConfigFile::maxFileSize - 5, 'x') + "\n",  // just the limit
         {{"k", std::string(ConfigFile::maxFileSize - 5, 'x')}}},
        {"", {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        InspectableConfig config(dir.write("case.cfg", c.content));
        EXPECT_EQ(config.table(), c.expected) << c.content.substr(0, 40);
    }
}

TEST(ConfigFile, ALineWithoutEqualsNamesItsPhysicalLine) {
    struct Case {
        std::string content;
        int line;
    };
    const Case cases[] = {
        {sample + "epsilon\n", 8},
        {"# comment\n\nno equals sign\n", 3},
        {"ok = 1\r\nbroken\r\n", 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.write("bad.cfg", c.content);
        try {
            InspectableConfig config(path);
            ADD_FAILURE() << "no error for " << c.content;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), parseError(path, c.line));
        }
    }
}

TEST(ConfigFile, AMissingFileGivesAnEmptyTable) {
    TempDir dir;
    InspectableConfig config(dir.file("absent.cfg"));
    EXPECT_TRUE(config.table().empty());
    EXPECT_EQ(config.getString("anything"), "");
    EXPECT_FALSE(ConfigFile::exists(dir.file("absent.cfg")));
    EXPECT_TRUE(ConfigFile::exists(dir.write("present.cfg", "")));
}

TEST(ConfigFile, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string content;
        Table expected;
    };
    const Case cases[] = {
        {mark + "projector = P1\n", {{"projector", "P1"}}},
        {mark + "# comment\nk = v\n", {{"k", "v"}}},
        {mark, {}},
        {"k = " + mark + "\n", {{"k", mark}}},  // only at the very start
    };
    TempDir dir;
    for (const auto& c : cases) {
        InspectableConfig config(dir.write("bom.cfg", c.content));
        EXPECT_EQ(config.table(), c.expected) << c.content;
    }
    const std::string path = dir.write("bom.cfg", mark + "broken\n");
    try {
        InspectableConfig config(path);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), parseError(path, 1));
    }
}

// Neither hangs (a FIFO without a writer) nor grows without end (/dev/zero).
TEST(ConfigFile, WhatIsNoRegularFileOrTooLargeIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.write("large.cfg", std::string(ConfigFile::maxFileSize + 1, '#'));
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.path(), "[config] " + dir.path() + ": not a regular file"},
        {fifo, "[config] " + fifo + ": not a regular file"},
        {"/dev/zero", "[config] /dev/zero: not a regular file"},
        {large, "[config] " + large + ": larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ConfigFile::exists(c.path)) << c.path;  // there, so refused with a reason
        try {
            InspectableConfig config(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

// Under a umask a new file gets 0666 less the mask, as a plain create
// makes it; a file that is there keeps its mode through the replace.
TEST(ConfigFile, WrittenFilesTakeTheUmaskOrKeepTheirMode) {
    TempDir dir;
    const mode_t previous = umask(027);
    InspectableConfig fresh(dir.file("new.cfg"));
    fresh.set("k", "v");
    fresh.write();
    const std::string kept = dir.write("kept.cfg", "k = 1\n");
    chmod(kept.c_str(), 0604);
    InspectableConfig existing(kept);
    existing.write();
    umask(previous);
    const auto mode = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(dir.file("new.cfg")), 0640u);
    EXPECT_EQ(mode(kept), 0604u);
}

TEST(ConfigFile, WriteThenReloadKeepsTheTableAndSortsTheFile) {
    TempDir dir;
    const std::string path = dir.write("rw.cfg", sample);
    InspectableConfig config(path);
    config.set("Zeta", "upper case sorts first");
    config.set("alpha2", "after alpha");
    config.write();
    EXPECT_EQ(TempDir::read(path),
              "Zeta = upper case sorts first\n"
              "alpha = one two\n"
              "alpha2 = after alpha\n"
              "beta = second\n"
              "delta = \n"
              "gamma = a = b\n"
              "\n");
    const Table before = config.table();
    config.reload();
    EXPECT_EQ(config.table(), before);
}

TEST(ConfigFile, ReloadForgetsKeysThatLeftTheFile) {
    TempDir dir;
    const std::string path = dir.write("r.cfg", "a = 1\nb = 2\n");
    InspectableConfig config(path);
    dir.write("r.cfg", "b = 3\n");
    config.reload();
    EXPECT_EQ(config.table(), (Table{{"b", "3"}}));
}

TEST(ConfigFile, WriteFailsWhereTheDirectoryIsARegularFile) {
    TempDir dir;
    const std::string path = dir.write("plain", "") + "/x.cfg";
    InspectableConfig config(path);
    config.set("k", "v");
    try {
        config.write();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "could not write to file: " + path);
    }
    EXPECT_EQ(config.table(), (Table{{"k", "v"}}));
}

TEST(ConfigFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string path = dir.write("keep.cfg", "old = 1\n");
    InspectableConfig config(path);
    config.set("big", std::string(8192, 'x'));

    // A file size limit stands in for a full disk; it binds root as well.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    try {
        config.write();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, "could not write to file: " + path);
    EXPECT_EQ(TempDir::read(path), "old = 1\n");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "keep.cfg");
        ++files;
    }
    EXPECT_EQ(files, 1u);

    config.write();  // room again: the new table replaces the old file
    EXPECT_EQ(TempDir::read(path).substr(0, 10), "big = xxxx");
}

TEST(ConfigFile, GetIntReadsLikeStoi) {
    TempDir dir;
    InspectableConfig config(dir.write("int.cfg",
                                       "plain = 42\n"
                                       "negative = -7\n"
                                       "signed = +7\n"
                                       "trailing = 12abc\n"
                                       "hex = 0x1f\n"
                                       "max = 2147483647\n"
                                       "min = -2147483648\n"
                                       "empty =\n"));
    const std::map<std::string, int> expected = {
        {"plain", 42},       {"negative", -7},         {"signed", 7}, {"trailing", 12}, {"hex", 0},
        {"max", 2147483647}, {"min", -2147483647 - 1}, {"empty", 99}, {"absent", 99}};
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(config.getInt(key, 99), value) << key;
    }
}

// The error names the file, the key and the value, as typed.
TEST(ConfigFile, GetIntFailsOnLettersAndOnOverflow) {
    TempDir dir;
    const std::string path =
        dir.write("bad.cfg", "letters = abc\nbig = 2147483648\nsmall = -2147483649\nsign = -\n");
    InspectableConfig config(path);
    const std::pair<const char*, std::string> cases[] = {
        {"letters", "letters = \"abc\": not an integer"},
        {"big", "big = \"2147483648\": out of the integer range"},
        {"small", "small = \"-2147483649\": out of the integer range"},
        {"sign", "sign = \"-\": not an integer"},
    };
    for (const auto& [key, error] : cases) {
        try {
            config.getInt(key, 0);
            ADD_FAILURE() << "no error for " << key;
        } catch (const std::runtime_error& caught) {
            EXPECT_EQ(caught.what(), "[config] " + path + ": " + error);
        }
    }
}

TEST(ConfigFile, GetListKeepsEmptyItems) {
    TempDir dir;
    InspectableConfig config(dir.write("list.cfg",
                                       "two = 127.0.0.1:7781, 192.168.1.20:7781\n"
                                       "one = solo\n"
                                       "empty =\n"
                                       "doubled = a,,b\n"
                                       "trailing = a ,\n"
                                       "commas = ,\n"));
    const std::map<std::string, std::vector<std::string>> expected = {
        {"two", {"127.0.0.1:7781", "192.168.1.20:7781"}},
        {"one", {"solo"}},
        {"empty", {""}},
        {"doubled", {"a", "", "b"}},
        {"trailing", {"a", ""}},
        {"commas", {"", ""}},
        {"absent", {}}};
    for (const auto& [key, items] : expected) {
        EXPECT_EQ(config.getList(key), items) << key;
    }
}

TEST(ConfigFile, DumpPrintsEveryEntryInOrder) {
    TempDir dir;
    InspectableConfig config(dir.write("d.cfg", "b = 2\na = 1\n"));
    testing::internal::CaptureStdout();
    config.dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[config] a = 1\n[config] b = 2\n");
}

}  // namespace
}  // namespace qel
