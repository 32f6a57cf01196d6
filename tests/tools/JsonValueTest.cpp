// The JSON reader qelctl shows the daemon's state with, and that view.

#include <gtest/gtest.h>

#include <string>

#include "JsonValue.h"
#include "StateView.h"

namespace qel {
namespace {

using Type = JsonValue::Type;

TEST(JsonValue, ReadsTheTreeInItsOrder) {
    const auto value = JsonValue::parse(
        " {\"b\":[1,-2.5e+3,true,false,null],\"a\":{\"s\":\"x\\\"\\\\\\/"
        "\\n\\u00e4\\ud83d\\ude00\"},"
        "\"e\":{},\"f\":[]} \n");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->type(), Type::object);
    ASSERT_EQ(value->members().size(), 4u);
    EXPECT_EQ(value->members()[0].first, "b");
    EXPECT_EQ(value->members()[1].first, "a");
    const auto& items = value->member("b")->items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].text(), "1");
    EXPECT_EQ(items[1].text(), "-2.5e+3");
    EXPECT_EQ(items[1].type(), Type::number);
    EXPECT_TRUE(items[2].boolean());
    EXPECT_FALSE(items[3].boolean());
    EXPECT_EQ(items[3].type(), Type::boolean);
    EXPECT_EQ(items[4].type(), Type::null);
    EXPECT_EQ(value->member("a")->member("s")->text(), "x\"\\/\n\xc3\xa4\xf0\x9f\x98\x80");
    EXPECT_EQ(value->member("e")->type(), Type::object);
    EXPECT_EQ(value->member("missing"), nullptr);
}

TEST(JsonValue, RefusesWhatIsNoJson) {
    const std::string cases[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "01",
        "1.",
        "-",
        "1e",
        "tru",
        "nul",
        "\"open",
        "\"tab\there\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "{} {}",
        std::string("{}\0", 3),
        std::string(JsonValue::maxDepth + 2, '[') + std::string(JsonValue::maxDepth + 2, ']'),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(JsonValue::parse(text)) << text;
    }
    const std::string deepest =
        std::string(JsonValue::maxDepth + 1, '[') + std::string(JsonValue::maxDepth + 1, ']');
    EXPECT_TRUE(JsonValue::parse(deepest));
}

TEST(StateView, OneItemALineAndTheObjectsOfObjectsIndented) {
    const std::string state =
        R"({"version":"1.11.0","model":null,"busy":false,"waiting":2,)"
        R"("zoom":{"position":1200,"travel":5000,"target":null},"flags":["HELO","LCU"],)"
        R"("slots":{"1":{"zoom":1500,"focus":null}},"noslots":{},)"
        R"("lastsent":{"note":"as last sent","power":{"value":"on","at":"2027-01-04T02:40:00Z"},)"
        R"("input":null}})"
        "\n";
    EXPECT_EQ(StateView::readable(state),
              "version: 1.11.0\n"
              "model: -\n"
              "busy: no\n"
              "waiting: 2\n"
              "zoom: position 1200, travel 5000, target -\n"
              "flags: HELO LCU\n"
              "slots:\n"
              "  1: zoom 1500, focus -\n"
              "noslots: none\n"
              "lastsent (as last sent):\n"
              "  power: on (sent 2027-01-04T02:40:00Z)\n"
              "  input: -\n");
    EXPECT_FALSE(StateView::readable("[1]"));
    EXPECT_FALSE(StateView::readable("IDLE;;HELO \n"));
}

}  // namespace
}  // namespace qel
