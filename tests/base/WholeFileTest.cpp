#include "WholeFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using test::TempDir;

TEST(WholeFile, RemoveTemporariesTakesOnlyTheFilesOwnLeftovers) {
    TempDir dir;
    const std::string path = dir.write("lensmemory.cfg", "mem = 1:2;3,\n");
    const std::vector<std::string> leftovers = {"lensmemory.cfg.tmp-a1B2c3",
                                                "lensmemory.cfg.tmp-XXXXXX"};
    // An operator's copies beside the file are kept, whatever their name.
    const std::vector<std::string> others = {
        "lensmemory.cfg.tmp-a1B2c", "lensmemory.cfg.tmp-a1B2c3d", "lensmemory.cfg.tmp-a-B2c3",
        "other.cfg.tmp-a1B2c3",     "lensmemory.cfgXtmp-a1B2c3",  "lensmemory.cfg.bak",
        "lensmemory.cfg.backup",    "lensmemory.cfg.201226",      "lensmemory.cfg.a1B2c3",
    };
    for (const auto& name : leftovers) {
        dir.write(name, "partial");
    }
    for (const auto& name : others) {
        dir.write(name, "keep");
    }
    std::filesystem::create_directory(dir.file("lensmemory.cfg.tmp-D1r3ct"));

    EXPECT_EQ(WholeFile::removeTemporaries(path), leftovers.size());
    for (const auto& name : leftovers) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
    for (const auto& name : others) {
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("lensmemory.cfg.tmp-D1r3ct")));
    EXPECT_EQ(TempDir::read(path), "mem = 1:2;3,\n");
    EXPECT_EQ(WholeFile::removeTemporaries(dir.file("absent/x.cfg")), 0u);
}

// A replace that cannot be made names the path and the system's reason,
// and leaves nothing beside it; reads name theirs too.
TEST(WholeFile, FailuresNameThePathAndTheReason) {
    TempDir dir;
    const std::string plain = dir.write("plain", "x");
    const std::pair<std::string, std::string> writes[] = {
        {plain + "/out", "cannot write " + plain + "/out: Not a directory"},
        {dir.path(), "cannot write " + dir.path() + ": Is a directory"},
    };
    for (const auto& [path, message] : writes) {
        try {
            WholeFile::replace(path, "bytes");
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"plain"});

    try {
        WholeFile::read(dir.file("none"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "cannot read " + dir.file("none") + ": No such file or directory");
    }
    const UniqueFd fd(::open(dir.write("big", std::string(9000, 'x')).c_str(), O_RDONLY));
    EXPECT_THROW(WholeFile::read(fd.get(), 8999), WholeFile::TooLarge);
}

}  // namespace
}  // namespace qel
