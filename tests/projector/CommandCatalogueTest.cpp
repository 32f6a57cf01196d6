#include "CommandCatalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "Command.h"

namespace qel {
namespace {

using Names = std::set<std::string>;

// Every row once: its name and identifier lead back to it, a command line
// of its name to its id.
TEST(CommandCatalogue, EveryNameAndIdentifierOnceAndEachFindsItsRow) {
    ASSERT_EQ(CommandCatalogue::size(), 113u);
    Names names;
    Names identifiers;
    std::map<std::string, int> perType;
    std::size_t index = 0;
    for (const CommandInfo& row : CommandCatalogue()) {
        EXPECT_EQ(static_cast<std::size_t>(row.id), index++) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(identifiers.insert(row.identifier).second) << row.identifier;
        EXPECT_EQ(std::string(row.identifier).rfind("CMD_", 0), 0u) << row.identifier;
        EXPECT_EQ(CommandCatalogue::find(row.name), &row) << row.name;
        EXPECT_EQ(CommandCatalogue::findIdentifier(row.identifier), &row) << row.identifier;
        EXPECT_EQ(&CommandCatalogue::info(row.id), &row) << row.name;
        EXPECT_EQ(Command(row.name).id(), row.id) << row.name;
        ++perType[CommandCatalogue::typeName(row.argument)];
    }
    EXPECT_EQ(perType,
              (std::map<std::string, int>{{"", 53}, {"integer", 51}, {"decimal", 8}, {"raw", 1}}));

    const std::pair<std::string, std::string> samples[] = {
        {"CMD_POWER_OFF", "OFF"},
        {"CMD_ZOOM_ABS", "ZOOM"},
        {"CMD_SHUTTER_ON", "SHON"},
        {"CMD_RAW", "RAW"},
        {"CMD_KEYSTONE_VERTICAL", "KEYSTONEVERT"},
        {"CMD_FOCUS_PLUS3", "F+++"},
        {"CMD_SET_DELAY", "SETDELAY"},
    };
    for (const auto& [identifier, name] : samples) {
        ASSERT_NE(CommandCatalogue::findIdentifier(identifier), nullptr) << identifier;
        EXPECT_EQ(CommandCatalogue::findIdentifier(identifier)->name, name);
    }
    for (const char* none : {"ZOOM ", "zoom", "", "ZOOMXX", "AZ", "Z++++", "\xff"}) {
        EXPECT_EQ(CommandCatalogue::find(none), nullptr) << none;
    }
    for (const char* none : {"ZOOM", "cmd_power_off", "CMD_", "CMD_POWER_OFF "}) {
        EXPECT_EQ(CommandCatalogue::findIdentifier(none), nullptr) << none;
    }
}

Names namesWhere(bool (*pick)(const CommandInfo&)) {
    Names names;
    for (const CommandInfo& row : CommandCatalogue()) {
        if (pick(row)) {
            names.insert(row.name);
        }
    }
    return names;
}

// What the control channel, the executor and the offline line go by.
TEST(CommandCatalogue, WhoCarriesEachCommandOutAndWhatItSends) {
    EXPECT_EQ(
        namesWhere([](const CommandInfo& row) { return row.performer == Performer::channel; }),
        (Names{"CLEARFLAGS", "STATE", "STATUS", "UNWATCH", "WATCH"}));
    EXPECT_EQ(namesWhere([](const CommandInfo& row) { return row.endsReceiving; }),
              (Names{"QUIT", "RESTART"}));
    EXPECT_EQ(namesWhere([](const CommandInfo& row) { return row.performer == Performer::daemon; }),
              (Names{"LENSRESET", "MEMCLEAR", "MEMLOAD", "MEMSAVE", "QUIT", "RAW", "RESTART",
                     "SETDELAY"}));
    EXPECT_EQ(namesWhere([](const CommandInfo& row) { return !row.sendsBytes; }),
              (Names{"CLEARFLAGS", "MEMCLEAR", "MEMSAVE", "OVERRIDEFOPOS", "OVERRIDEZOPOS", "QUIT",
                     "RESTART", "SETDELAY", "SETFORSTSTEPS", "SETZORSTSTEPS", "STATE", "STATUS",
                     "UNWATCH", "WATCH"}));
    EXPECT_EQ(namesWhere([](const CommandInfo& row) { return row.highest != INT_MAX; }),
              (Names{"SETDELAY", "SETFORSTSTEPS", "SETZORSTSTEPS", "WATCH"}));
    for (const char* name : {"SETDELAY", "SETFORSTSTEPS", "SETZORSTSTEPS"}) {
        EXPECT_EQ(CommandCatalogue::find(name)->lowest, 0) << name;
        EXPECT_EQ(CommandCatalogue::find(name)->highest, 10000) << name;
    }
    EXPECT_EQ(CommandCatalogue::find("WATCH")->lowest, 1);
    EXPECT_EQ(CommandCatalogue::find("WATCH")->highest, 3600);

    // Each axis has one command of each role, and the same argument rules.
    const std::pair<Axis, Names> axes[] = {
        {Axis::zoom,
         {"AZ+", "AZ-", "OVERRIDEZOPOS", "SETZORSTSTEPS", "ZOCALCANCEL", "ZOCALEND", "ZOCALSTART",
          "ZOOM", "ZOOMRESET", "ZOOMX"}},
        {Axis::focus,
         {"AF+", "AF-", "FOCALCANCEL", "FOCALEND", "FOCALSTART", "FOCUS", "FOCUSRESET", "FOCUSX",
          "OVERRIDEFOPOS", "SETFORSTSTEPS"}},
    };
    for (const auto& [axis, expected] : axes) {
        Names names;
        std::set<LensRole> roles;
        for (const CommandInfo& row : CommandCatalogue()) {
            if (row.axis == axis) {
                EXPECT_EQ(row.performer, Performer::lens) << row.name;
                names.insert(row.name);
                EXPECT_TRUE(roles.insert(row.role).second) << row.name;
                const CommandInfo& zoom =
                    CommandCatalogue::info(CommandCatalogue::of(Axis::zoom, row.role));
                EXPECT_EQ(row.argument, zoom.argument) << row.name;
                EXPECT_EQ(row.maxArguments, zoom.maxArguments) << row.name;
                EXPECT_EQ(row.sendsBytes, zoom.sendsBytes) << row.name;
            }
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(roles.size(), 10u);
    }
}

}  // namespace
}  // namespace qel
