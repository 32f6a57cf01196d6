#include "LensMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Command.h"
#include "LensAxis.h"
#include "LensRig.h"
#include "MainConfig.h"
#include "StatusFlags.h"
#include "TempDir.h"

namespace qel {
namespace {

using test::console;
using test::LensRig;
using test::TempDir;
using Sent = std::vector<std::string>;
using Slots = std::map<int, std::pair<int, int>>;

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The text of the error the action raises; empty when it raises none.
template <typename Action>
std::string errorOf(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A file size limit stands in for a full disk; it binds root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit small = before_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*previousHandler_)(int);
};

// Zoom resets natively, focus with coarse steps.
class LensMemoryTest : public testing::Test {
protected:
    LensMemoryTest() : rig_({"AZ+", "AZ-", "ZOOMRESET", "AF+", "AF-", "F---"}) {}

    // The lens memory on path (by default the fixture's file), with the main
    // configuration's text; its dump goes to dumped_.
    std::unique_ptr<LensMemory> open(const std::string& mainText = "", std::string path = "") {
        if (path.empty()) {
            path = memoryPath_;
        }
        const auto main = MainConfig::createFromFile(rig_.dir().write("qel.cfg", mainText));
        std::unique_ptr<LensMemory> config;
        dumped_ = console([&] {
            config = std::make_unique<LensMemory>(path, *main, *zoom_, *focus_, rig_.flags(),
                                                  rig_.log());
        });
        return config;
    }

    // From start to end, the new travel stored as the executor stores it.
    void calibrate(LensAxis& axis, int max, LensMemory& memory) {
        const bool zoom = axis.name() == "zoom";
        console([&] {
            axis.handle(Command(zoom ? "ZOCALSTART" : "FOCALSTART"), rig_.motion());
            axis.handle(Command((zoom ? "ZOCALEND " : "FOCALEND ") + std::to_string(max)),
                        rig_.motion(), [&] { memory.write(); });
        });
    }

    // Declares both positions; the axes need a range for it.
    void place(int zoom, int focus) {
        zoom_->handle(Command("OVERRIDEZOPOS " + std::to_string(zoom)), rig_.motion());
        focus_->handle(Command("OVERRIDEFOPOS " + std::to_string(focus)), rig_.motion());
    }

    std::string memoryFile() const { return TempDir::read(memoryPath_); }

    // The names in the lens memory's directory.
    std::vector<std::string> filesBesideTheMemory() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(memoryDir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    LensRig rig_;
    std::unique_ptr<LensAxis> zoom_ = rig_.axis(0);
    std::unique_ptr<LensAxis> focus_ = rig_.axis(1);
    TempDir memoryDir_;
    const std::string memoryPath_ = memoryDir_.file("lensmemory.cfg");
    std::string dumped_;
};

TEST_F(LensMemoryTest, WritesTheWorkedExampleByteForByte) {
    auto config = open("abszoom.reducemax = 5%\n");
    EXPECT_EQ(dumped_,
              "[LENSMEM] load lens config :: zoom: 0-0 (reduced from 0) "
              "focus: 0-0 (reduced from 0)\n");
    EXPECT_TRUE(config->slots().empty());

    // Each calibration end writes the file, then the lens memory flag is up.
    rig_.flags().clearFlags();
    calibrate(*zoom_, 8000, *config);
    EXPECT_EQ(memoryFile(),
              "focusmax = 0\n"
              "focusmaxreduced = 0\n"
              "focusmin = 0\n"
              "focusreducemaxparam = 0\n"
              "mem = \n"
              "zoommax = 8000\n"
              "zoommaxreduced = 7600\n"
              "zoommin = 0\n"
              "zoomreducemaxparam = 5\n"
              "\n");
    EXPECT_EQ(rig_.flags().text(), "HELO LCU ");
    calibrate(*focus_, 3000, *config);

    place(1200, 300);
    EXPECT_EQ(console([&] { config->saveSlot(1); }),
              "- saving memory slot 1: zoom=1200 focus=300\n");
    place(7600, 2999);
    console([&] { config->saveSlot(4); });
    EXPECT_EQ(memoryFile(),
              "focusmax = 3000\n"
              "focusmaxreduced = 3000\n"
              "focusmin = 0\n"
              "focusreducemaxparam = 0\n"
              "mem = 1:300;1200,4:2999;7600,\n"
              "zoommax = 8000\n"
              "zoommaxreduced = 7600\n"
              "zoommin = 0\n"
              "zoomreducemaxparam = 5\n"
              "\n");

    // As after a restart: new axes get their ranges and the slots back.
    config.reset();
    zoom_ = rig_.axis(0);
    focus_ = rig_.axis(1);
    config = open("abszoom.reducemax = 5%\n");
    EXPECT_EQ(dumped_,
              "[LENSMEM] load lens config :: zoom: 0-7600 (reduced from 8000) "
              "focus: 0-3000 (reduced from 3000)\n"
              "    lensmem slot 1: focus=300 zoom=1200\n"
              "    lensmem slot 4: focus=2999 zoom=7600\n");
    EXPECT_EQ(zoom_->maxReduced(), 7600);
    EXPECT_EQ(focus_->max(), 3000);
    ASSERT_TRUE(config->hasSlot(4));
    EXPECT_FALSE(config->hasSlot(2));
    std::pair<int, int> slot;
    EXPECT_EQ(console([&] { slot = config->slot(4); }),
              "- loading memory slot 4: zoom=7600 focus=2999\n");
    EXPECT_EQ(slot, std::make_pair(2999, 7600));
    const auto log = rig_.logTexts();
    for (const std::string line :
         {"load lens config :: zoom: 0-7600 (reduced from 8000) focus: 0-3000 (reduced from 3000)",
          "    lensmem slot 4: focus=2999 zoom=7600", "- saving memory slot 1: zoom=1200 focus=300",
          "- loading memory slot 4: zoom=7600 focus=2999"}) {
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
}

TEST_F(LensMemoryTest, ReadsTheSlotsOfTheMemValue) {
    const std::pair<std::string, Slots> cases[] = {
        {"mem = 2:10;20,2:30;40,\n", {{2, {30, 40}}}},  // the later entry wins
        {"mem = 5:1,6:2;3\n", {{6, {2, 3}}}},           // no ";" in the first
        {"mem = 7;1,8:1;2,9\n", {{8, {1, 2}}}},         // no ":" in the first
        {"mem = 1 : 5 ; 6 , , -3:-1;-1,\n", {{1, {5, 6}}, {-3, {-1, -1}}}},
        {"mem = 4:1;2;3,\n", {{4, {1, 2}}}},
        {"mem =\n", {}},
        {"zoommax = 10\n", {}},
    };
    for (const auto& [file, slots] : cases) {
        memoryDir_.write("lensmemory.cfg", file);
        EXPECT_EQ(open()->slots(), slots) << file;
    }
}

TEST_F(LensMemoryTest, NumbersThatAreNoIntegersStopTheStart) {
    const std::string mainPath = rig_.dir().file("qel.cfg");
    // The keys read as integers name the file, the key and the value.
    const std::string memoryKey = "[config] " + memoryPath_ + ": ";
    const std::string mainKey = "[config] " + mainPath + ": ";
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"zoommax = many\n", "", memoryKey + "zoommax = \"many\": not an integer"},
        {"focusmin = -\n", "", memoryKey + "focusmin = \"-\": not an integer"},
        {"focusmax = 99999999999\n", "",
         memoryKey + "focusmax = \"99999999999\": out of the integer range"},
        {"mem = 1:2;3,x:1;2,\n", "", "stoi"},
        {"mem = 1:;3,\n", "", "stoi"},
        {"", "abszoom.resetsteps = many\n",
         mainKey + "abszoom.resetsteps = \"many\": not an integer"},
        {"", "absfocus.lockinmode = x\n", mainKey + "absfocus.lockinmode = \"x\": not an integer"},
        {"", "abszoom.resetonloadmem = no\n",
         mainKey + "abszoom.resetonloadmem = \"no\": not an integer"},
        {"", "absfocus.reducemax = x%\n", "stoi"},
        {"", "abszoom.reducemax = %\n", "stoi"},
        {"", "abszoom.reducemax = lots\n", "stoi"},
    };
    for (const auto& [file, main, message] : cases) {
        memoryDir_.write("lensmemory.cfg", file);
        try {
            open(main);
            ADD_FAILURE() << "no error for " << file << main;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), message) << file << main;
        }
    }
}

TEST_F(LensMemoryTest, ResetStepsOutOfRangeStopTheStartNamingTheKey) {
    const std::pair<std::string, std::string> cases[] = {
        {"abszoom.resetsteps = 10001\n", "abszoom.resetsteps: value 10001 out of range 0..10000"},
        {"absfocus.resetsteps = -1\n", "absfocus.resetsteps: value -1 out of range 0..10000"},
        {"absfocus.resetsteps = 2147483647\n",
         "absfocus.resetsteps: value 2147483647 out of range 0..10000"},
    };
    for (const auto& [main, message] : cases) {
        try {
            open(main);
            ADD_FAILURE() << "no error for " << main;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // The bounds themselves are taken.
    open("abszoom.resetsteps = 0\nabsfocus.resetsteps = 10000\n");
}

TEST_F(LensMemoryTest, ReductionFromTheMainConfiguration) {
    struct Case {
        std::string main;
        int reduceMax;
        int maxReduced;
    };
    const Case cases[] = {
        {"abszoom.reducemax = 10%\n", 10, 900},
        {"abszoom.reducemax = 10\n", -10, 990},
        {"abszoom.reducemax = -10%\n", 10, 900},
        {"abszoom.reducemax = -200\n", -200, 800},
        {"abszoom.reducemax = 0\n", 0, 1000},
        {"abszoom.reducemax =\n", 0, 1000},
        {"", 0, 1000},
        {"abszoom.reducemax = 150%\n", 150, 0},
        {"absfocus.reducemax = 10%\n", 0, 1000},  // the other axis' key
    };
    memoryDir_.write("lensmemory.cfg", "zoommax = 1000\nfocusmax = 1000\n");
    for (const auto& c : cases) {
        open(c.main);
        EXPECT_EQ(zoom_->reduceMax(), c.reduceMax) << c.main;
        EXPECT_EQ(zoom_->max(), 1000) << c.main;
        EXPECT_EQ(zoom_->maxReduced(), c.maxReduced) << c.main;
    }
    EXPECT_EQ(focus_->maxReduced(), 900);
}

TEST_F(LensMemoryTest, ResetStepsLockInAndResetOnLoadFromTheMainConfiguration) {
    memoryDir_.write("lensmemory.cfg", "zoommax = 5000\nfocusmax = 3000\n");

    // Defaults: 50 coarse steps, no lock-in, a reset before a stored position.
    open();
    console([&] { focus_->handle(Command("FOCUSRESET"), rig_.motion()); });
    EXPECT_EQ(rig_.next(50), Sent(50, "F---"));
    focus_->handle(Command("FOCUSX 2"), rig_.motion());
    EXPECT_EQ(console([&] { focus_->runMove(rig_.motion()); }),
              "- absolute focus: moving to position 2/3000 (+2 steps)\n");
    EXPECT_EQ(rig_.next(2), (Sent{"AF+", "AF+"}));
    console([&] { focus_->moveToStored(1, rig_.motion()); });
    EXPECT_EQ(rig_.next(50), Sent(50, "F---"));
    EXPECT_EQ(rig_.rest(), Sent{});

    open(
        "absfocus.resetsteps = 2\n"
        "absfocus.lockinmode = 3\n"
        "absfocus.resetonloadmem = 0\n"
        "abszoom.resetsteps = 7\n");
    console([&] { focus_->handle(Command("FOCUSRESET"), rig_.motion()); });
    EXPECT_EQ(rig_.next(2), (Sent{"F---", "F---"}));
    focus_->handle(Command("FOCUSX 2"), rig_.motion());
    EXPECT_EQ(console([&] { focus_->runMove(rig_.motion()); }),
              "- absolute focus: moving to position 2/3000 (+2 steps)\n"
              "- absolute focus: locking in (mode 3)\n");
    EXPECT_EQ(rig_.next(4), (Sent{"AF+", "AF+", "AF+", "AF-"}));
    focus_->moveToStored(1, rig_.motion());  // position known: the target only
    EXPECT_EQ(focus_->stateText(), "2/3000>1");
    EXPECT_EQ(rig_.rest(), Sent{});
}

TEST_F(LensMemoryTest, SavingStoresUndefinedPositionsAndKeepsTheSlotsInOrder) {
    memoryDir_.write("lensmemory.cfg", "zoommax = 5000\nfocusmax = 3000\n");
    auto config = open();
    zoom_->handle(Command("OVERRIDEZOPOS 1200"), rig_.motion());
    EXPECT_EQ(console([&] { config->saveSlot(3); }),
              "- saving memory slot 3: zoom=1200 focus=-1 (position unknown)\n");
    EXPECT_EQ(ConfigFile(memoryPath_).getString("mem"), "3:-1;1200,");

    focus_->handle(Command("OVERRIDEFOPOS 300"), rig_.motion());
    console([&] { config->saveSlot(-2); });
    EXPECT_EQ(ConfigFile(memoryPath_).getString("mem"), "-2:300;1200,3:-1;1200,");
    zoom_->handle(Command("OVERRIDEZOPOS 1500"), rig_.motion());
    console([&] { config->saveSlot(3); });
    EXPECT_EQ(ConfigFile(memoryPath_).getString("mem"), "-2:300;1200,3:300;1500,");
    EXPECT_EQ(config->slots(), (Slots{{-2, {300, 1200}}, {3, {300, 1500}}}));

    // After an unplugging the calibrated axes are somewhere unknown: a save
    // keeps what the slot held, -1 would drive the lens to its end stop.
    zoom_->forgetPosition();
    EXPECT_EQ(console([&] { config->saveSlot(3); }),
              "- saving memory slot 3: zoom=1500 (kept, position unknown) focus=300\n");
    focus_->forgetPosition();
    EXPECT_EQ(console([&] { config->saveSlot(-2); }),
              "- saving memory slot -2: zoom=1200 (kept, position unknown) "
              "focus=300 (kept, position unknown)\n");
    EXPECT_EQ(console([&] { config->saveSlot(4); }),
              "- saving memory slot 4: zoom=-1 (position unknown) focus=-1 (position unknown)\n");
    EXPECT_EQ(ConfigFile(memoryPath_).getString("mem"), "-2:300;1200,3:300;1500,4:-1;-1,");
    EXPECT_TRUE(contains(rig_.logTexts(),
                         "- saving memory slot 3: zoom=1500 (kept, position unknown) focus=300"));

    // Without a travel there is nothing to keep.
    memoryDir_.write("lensmemory.cfg", "");
    config = open();
    EXPECT_EQ(console([&] { config->saveSlot(4); }), "- saving memory slot 4: zoom=-1 focus=-1\n");
    EXPECT_EQ(config->slots(), (Slots{{4, {-1, -1}}}));
}

// Any slot number, but no more than a thousand of them: each save rewrites
// the file, which must stay one the daemon reads back.
TEST_F(LensMemoryTest, AtMostAThousandSlotsAreKept) {
    std::string mem;
    Slots full;
    for (int i = 0; i < 1000; ++i) {
        const int slot = INT_MIN + i;  // the longest entries there are
        mem += std::to_string(slot) + ":" + std::to_string(INT_MIN) + ";" +
               std::to_string(INT_MIN) + ",";
        full[slot] = {INT_MIN, INT_MIN};
    }
    memoryDir_.write("lensmemory.cfg", "zoommax = 5000\nfocusmax = 3000\nmem = " + mem + "\n");
    auto config = open();
    place(1200, 300);
    rig_.flags().clearFlags();
    EXPECT_EQ(console([&] { config->saveSlot(7); }),
              "- saving memory slot 7 refused: at most 1000 slots are kept\n");
    EXPECT_EQ(config->slots(), full);
    EXPECT_EQ(memoryFile().find("7:300;1200,"), std::string::npos);
    EXPECT_EQ(rig_.flags().text(), "");  // nothing written
    EXPECT_TRUE(
        contains(rig_.logTexts(), "- saving memory slot 7 refused: at most 1000 slots are kept"));

    // A slot that is there is replaced; the file reads back whole.
    console([&] { config->saveSlot(INT_MIN); });
    full[INT_MIN] = {300, 1200};
    EXPECT_EQ(config->slots(), full);
    EXPECT_LT(memoryFile().size(), 40u * 1000);
    EXPECT_EQ(open()->slots(), full);

    // A file from before the limit keeps its slots, and a start reads one
    // well over a mebibyte; a new slot is refused there too.
    mem.clear();
    full.clear();
    for (int i = 0; i < 1500; ++i) {
        mem += std::to_string(i) + ":1;2,";
        full[i] = {1, 2};
    }
    const std::string filler = "other = " + std::string(1100000, 'x') + "\n";
    memoryDir_.write("lensmemory.cfg", filler + "zoommax = 5000\nmem = " + mem + "\n");
    config = open();
    EXPECT_EQ(config->slots(), full);
    EXPECT_EQ(console([&] { config->saveSlot(1500); }),
              "- saving memory slot 1500 refused: at most 1000 slots are kept\n");
    console([&] { config->saveSlot(0); });
    full[0] = {300, 1200};
    EXPECT_EQ(open()->slots(), full);
    EXPECT_EQ(config->getString("other").size(), 1100000u);

    memoryDir_.write("lensmemory.cfg", std::string(LensMemory::maxFileSize + 1, '#'));
    EXPECT_EQ(errorOf([&] { open(); }), "[config] " + memoryPath_ + ": larger than 16 MiB");
}

TEST_F(LensMemoryTest, ClearingTheSlotsKeepsTheOtherEntries) {
    memoryDir_.write("lensmemory.cfg",
                     "# written by hand\n"
                     "zoommax = 5000\n"
                     "other = kept value\n"
                     "mem = 1:2;3,4:5;6,\n");
    auto config = open();
    rig_.flags().clearFlags();
    EXPECT_EQ(console([&] { config->clearSlots(); }), "- clearing all memory slots\n");
    EXPECT_TRUE(config->slots().empty());
    EXPECT_EQ(memoryFile(),
              "focusmax = 0\n"
              "focusmaxreduced = 0\n"
              "focusmin = 0\n"
              "focusreducemaxparam = 0\n"
              "mem = \n"
              "other = kept value\n"
              "zoommax = 5000\n"
              "zoommaxreduced = 5000\n"
              "zoommin = 0\n"
              "zoomreducemaxparam = 0\n"
              "\n");
    EXPECT_EQ(rig_.flags().text(), "LCU ");
}

TEST_F(LensMemoryTest, AWriteIntoAFileForADirectoryFailsWithoutTheFlag) {
    const std::string path = memoryDir_.write("plain", "") + "/lensmemory.cfg";
    auto config = open("", path);
    rig_.flags().clearFlags();
    std::string error;
    console([&] { error = errorOf([&] { config->saveSlot(1); }); });
    EXPECT_EQ(error, "could not write to file: " + path);
    EXPECT_TRUE(config->hasSlot(1));  // the slot stays in memory
    EXPECT_EQ(rig_.flags().text(), "");
    console([&] { error = errorOf([&] { config->clearSlots(); }); });
    EXPECT_EQ(error, "could not write to file: " + path);
    EXPECT_EQ(filesBesideTheMemory(), Sent{"plain"});
}

TEST_F(LensMemoryTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string old =
        "focusmax = 3000\nmem = 1:2;3,\nother = " + std::string(8192, 'x') + "\nzoommax = 5000\n";
    memoryDir_.write("lensmemory.cfg", old);
    auto config = open();
    place(1200, 300);
    rig_.flags().clearFlags();
    std::string error;
    {
        const FileSizeLimit limit(4096);
        console([&] { error = errorOf([&] { config->saveSlot(5); }); });
    }
    EXPECT_EQ(error, "could not write to file: " + memoryPath_);
    EXPECT_EQ(memoryFile(), old);
    EXPECT_EQ(filesBesideTheMemory(), Sent{"lensmemory.cfg"});
    EXPECT_EQ(rig_.flags().text(), "");

    // With room again the next write replaces the file, the kept slot with it.
    console([&] { config->saveSlot(6); });
    EXPECT_EQ(ConfigFile(memoryPath_).getString("mem"), "1:2;3,5:300;1200,6:300;1200,");
    EXPECT_EQ(filesBesideTheMemory(), Sent{"lensmemory.cfg"});
    EXPECT_EQ(rig_.flags().text(), "LCU ");
}

TEST_F(LensMemoryTest, ReloadAppliesTheRangesButNotTheSlots) {
    memoryDir_.write("lensmemory.cfg", "zoommax = 5000\nmem = 1:2;3,\n");
    auto config = open("abszoom.reducemax = 10%\n");
    memoryDir_.write("lensmemory.cfg",
                     "zoommax = 6000\nfocusmin = 5\nfocusmax = 100\nmem = 9:9;9,\n");
    config->reload();
    EXPECT_EQ(zoom_->max(), 6000);
    EXPECT_EQ(zoom_->maxReduced(), 5400);  // the parameters stay
    EXPECT_EQ(focus_->min(), 5);
    EXPECT_EQ(focus_->max(), 100);
    EXPECT_EQ(config->slots(), (Slots{{1, {2, 3}}}));
    EXPECT_EQ(config->getString("mem"), "9:9;9,");
}

}  // namespace
}  // namespace qel
