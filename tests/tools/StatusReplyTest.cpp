#include "StatusReply.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(StatusReply, EveryFormOfTheLineAsJson) {
    struct Case {
        std::string line;
        std::string json;
    };
    const Case cases[] = {
        // Dumb mode after a start, and with every flag cleared.
        {"IDLE;;HELO DUMB \n", R"({"busy":false,"axes":[],"flags":["HELO","DUMB"]})"},
        {"IDLE;;\n", R"({"busy":false,"axes":[],"flags":[]})"},
        {"IDLE; zoom: 1200/5000 focus: 300/3000;HELO \n",
         R"({"busy":false,"axes":[{"name":"zoom","state":"ready","position":1200,"maximum":5000},)"
         R"({"name":"focus","state":"ready","position":300,"maximum":3000}],"flags":["HELO"]})"},
        // A pending target while the daemon still says IDLE, and a move under way.
        {"IDLE; zoom: 0/5000>1200 focus: 0/0;",
         R"({"busy":false,"axes":[{"name":"zoom","state":"moving","position":0,"maximum":5000,)"
         R"("target":1200},{"name":"focus","state":"ready","position":0,"maximum":0}],"flags":[]})"},
        {"BUSY; zoom: 7/5000>3 focus: undefined;LCU \n",
         R"({"busy":true,"axes":[{"name":"zoom","state":"moving","position":7,"maximum":5000,)"
         R"("target":3},{"name":"focus","state":"undefined","position":null,"maximum":null}],)"
         R"("flags":["LCU"]})"},
        {"BUSY; zoom: resetting>2400 focus: 345;\n",
         R"({"busy":true,"axes":[{"name":"zoom","state":"resetting","position":null,)"
         R"("maximum":null,"target":2400},{"name":"focus","state":"calibrating","position":345,)"
         R"("maximum":null}],"flags":[]})"},
        // DEBUG is written without a blank, so a later flag is glued to it.
        {"IDLE;;HELO LCU DUMB DEBUG\n",
         R"({"busy":false,"axes":[],"flags":["HELO","LCU","DUMB","DEBUG"]})"},
        {"IDLE; zoom: undefined focus: undefined;HELO LCU DEBUGOFFLINE \n",
         R"({"busy":false,"axes":[{"name":"zoom","state":"undefined","position":null,)"
         R"("maximum":null},{"name":"focus","state":"undefined","position":null,"maximum":null}],)"
         R"("flags":["HELO","LCU","DEBUG","OFFLINE"]})"},
        {"IDLE;;OFFLINE \n", R"({"busy":false,"axes":[],"flags":["OFFLINE"]})"},
        {"IDLE; zoom: 2147483647/2147483647;",
         R"({"busy":false,"axes":[{"name":"zoom","state":"ready","position":2147483647,)"
         R"("maximum":2147483647}],"flags":[]})"},
    };
    for (const auto& c : cases) {
        const auto reply = StatusReply::parse(c.line);
        ASSERT_TRUE(reply) << c.line;
        EXPECT_EQ(reply->toJson(), c.json) << c.line;
    }
}

TEST(StatusReply, AccessorsMatchTheLine) {
    const auto reply = StatusReply::parse("BUSY; zoom: 10/900>-1 focus: resetting>0;HELO \n");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->busy());
    ASSERT_EQ(reply->axes().size(), 2u);
    const auto& zoom = reply->axes()[0];
    EXPECT_EQ(zoom.name, "zoom");
    EXPECT_EQ(zoom.state, StatusReply::Axis::State::Moving);
    EXPECT_EQ(zoom.position, 10);
    EXPECT_EQ(zoom.maximum, 900);
    EXPECT_EQ(zoom.target, -1);
    EXPECT_EQ(reply->axes()[1].state, StatusReply::Axis::State::Resetting);
    EXPECT_EQ(reply->axes()[1].position, std::nullopt);
    EXPECT_EQ(reply->flags(), std::vector<std::string>{"HELO"});
}

TEST(StatusReply, AnythingElseIsNoStatus) {
    const std::string lines[] = {
        "",
        "\n",
        "IDLE",
        "IDLE;",  // no end of the axes
        "idle;;",
        " IDLE;;",
        "READY;;",
        "IDLE;zoom: 1/2;",    // no blank before the axis
        "IDLE;  zoom: 1/2;",  // two blanks
        "IDLE; zoom 1/2;",
        "IDLE; : 1/2;",  // no name
        "IDLE; zoom: ;",
        "IDLE; zoom: 1/;",
        "IDLE; zoom: /2;",
        "IDLE; zoom: 1/2>;",
        "IDLE; zoom: 1/2>3>4;",
        "IDLE; zoom: 1/2/3;",
        "IDLE; zoom: +1/2;",
        "IDLE; zoom: 1x;",
        "IDLE; zoom: 2147483648/2;",  // beyond an int
        "IDLE; zoom: resetting>;",
        "IDLE; zoom: resetting;",
        "IDLE; zoom: Undefined;",
        "IDLE; zoom: 1/2 ;",
        "IDLE;;helo ",
        "IDLE;;HELO  LCU ",
        "IDLE;;HELO;",
        "IDLE;;HELO \n\n",
        "IDLE;;HELO \r\n",
        std::string("IDLE;;HELO\0", 11),
    };
    for (const auto& line : lines) {
        EXPECT_EQ(StatusReply::parse(line), std::nullopt) << '"' << line << '"';
    }
}

TEST(StatusReply, NamesAreEscapedInJson) {
    // Axis names come from the daemon, which only has "zoom" and "focus";
    // the JSON stays valid whatever the name holds.
    const auto reply = StatusReply::parse(std::string("IDLE; a\"b\\c\x01: undefined;"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->toJson(),
              R"({"busy":false,"axes":[{"name":"a\"b\\c\u0001","state":"undefined",)"
              R"("position":null,"maximum":null}],"flags":[]})");
}

}  // namespace
}  // namespace qel
