// The manual page of the commands against the catalogue the daemon knows:
// every name once, with its identifier and argument type, and no other.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "CommandCatalogue.h"

namespace qel {
namespace {

struct Entry {
    std::string identifier;
    std::string type;  // as the catalogue says it; empty for none
};

// roff's "\-" is a minus sign.
std::string unescaped(std::string text) {
    for (auto at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.replace(at, 2, "-");
    }
    return text;
}

// The ".TP" entries of the command sections: ".B NAME" or ".BI "NAME " type",
// then a line that begins with "(CMD_IDENTIFIER)".
std::map<std::string, Entry> pageEntries(std::istream& page, std::string& faults) {
    std::map<std::string, Entry> entries;
    bool inCommands = false;
    std::string line;
    std::string previous;
    std::string name;
    Entry entry;
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            // The sections that list them all have COMMANDS in their heading.
            inCommands = line.find("COMMANDS") != std::string::npos;
        } else if (inCommands && previous == ".TP") {
            if (line.rfind(".B ", 0) == 0) {
                name = unescaped(line.substr(3));
                entry = Entry{};
            } else if (line.rfind(".BI \"", 0) == 0) {
                const auto close = line.find("\" ", 5);
                name = unescaped(line.substr(5, close == std::string::npos ? 0 : close - 5));
                while (!name.empty() && name.back() == ' ') {
                    name.pop_back();
                }
                entry.type = close == std::string::npos ? "" : line.substr(close + 2);
                if (entry.type == "hex") {
                    entry.type = "raw";
                }
            } else {
                faults += "not a command entry: " + line + "\n";
                name.clear();
            }
        } else if (inCommands && !name.empty()) {
            const auto close = line.find(')');
            if (line.rfind("(CMD_", 0) != 0 || close == std::string::npos) {
                faults += name + ": no (CMD_...) identifier\n";
            } else {
                entry.identifier = line.substr(1, close - 1);
            }
            if (!entries.emplace(name, entry).second) {
                faults += name + ": listed twice\n";
            }
            name.clear();
        }
        previous = line;
    }
    return entries;
}

TEST(CommandPage, ListsExactlyTheCatalogue) {
    std::ifstream page(QEL_COMMANDS_PAGE);
    ASSERT_TRUE(page) << QEL_COMMANDS_PAGE;
    std::string faults;
    const auto entries = pageEntries(page, faults);
    EXPECT_EQ(faults, "");

    std::map<std::string, Entry> catalogue;
    for (const CommandInfo& row : CommandCatalogue()) {
        catalogue[row.name] = {row.identifier, CommandCatalogue::typeName(row.argument)};
    }
    ASSERT_EQ(catalogue.size(), 113u);
    for (const auto& [name, entry] : catalogue) {
        const auto listed = entries.find(name);
        if (listed == entries.end()) {
            ADD_FAILURE() << name << " is missing from the page";
            continue;
        }
        EXPECT_EQ(listed->second.identifier, entry.identifier) << name;
        EXPECT_EQ(listed->second.type, entry.type) << name;
    }
    for (const auto& [name, entry] : entries) {
        EXPECT_EQ(catalogue.count(name), 1u) << name << " is on the page, not in the catalogue";
    }
}

}  // namespace
}  // namespace qel
