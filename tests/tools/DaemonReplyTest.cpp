// The tags a client puts in front of its lines, and the daemon's answers
// taken apart.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CommandTags.h"
#include "DaemonReply.h"

namespace qel {
namespace {

using Kind = DaemonClient::Kind;

TEST(CommandTags, UniqueWithinAClientAndUnlikeAnotherClientsEachOneTheDaemonTakes) {
    CommandTags tags;
    std::set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        const std::string tag = tags.next();
        ASSERT_TRUE(CommandTags::valid(tag)) << tag;
        ASSERT_TRUE(seen.insert(tag).second) << tag;
    }
    // Two clients (two programs one after the other on one port) share no tag.
    CommandTags other;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(seen.count(other.next()), 0u);
    }
}

TEST(CommandTags, Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {"AZaz09_-", true},
        {std::string(16, 'x'), true},
        {std::string(17, 'x'), false},
        {"", false},
        {"a b", false},
        {"a.b", false},
        {"@a", false},
        {"\xc3\xa4", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(CommandTags::valid(text), valid) << text;
    }
}

TEST(DaemonReply, TheFormsOfAnAnswer) {
    struct Case {
        std::string datagram;
        std::string tag;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"@t1 ok", "t1", Kind::ok, ""},
        {"@t1 ok\n", "t1", Kind::ok, ""},
        {"@t1 ok\r\n", "t1", Kind::ok, ""},
        {"@A-_9 dropped: serial device offline", "A-_9", Kind::dropped, "serial device offline"},
        {"@x refused: unknown command (\"FOO\")\n", "x", Kind::refused,
         "unknown command (\"FOO\")"},
        {"@x failed: write stalled\n", "x", Kind::failed, "write stalled"},
        {"@x dropped", "x", Kind::dropped, ""},
        // A reply is kept as received, line feed and all.
        {"@s IDLE; zoom: 0/5000;HELO \n", "s", Kind::reply, "IDLE; zoom: 0/5000;HELO \n"},
        {"@s {\"busy\":false}\n", "s", Kind::reply, "{\"busy\":false}\n"},
        // Words that only begin like an outcome are content.
        {"@s okay", "s", Kind::reply, "okay"},
        {"@s droppedx: y", "s", Kind::reply, "droppedx: y"},
        {"@s ok ok", "s", Kind::reply, "ok ok"},
        {"@s ", "s", Kind::reply, ""},
    };
    for (const auto& c : cases) {
        const auto reply = DaemonReply::parse(c.datagram);
        ASSERT_TRUE(reply) << c.datagram;
        EXPECT_EQ(reply->tag, c.tag) << c.datagram;
        EXPECT_EQ(reply->outcome.kind, c.kind) << c.datagram;
        EXPECT_EQ(reply->outcome.text, c.text) << c.datagram;
    }
}

TEST(DaemonReply, WhatIsNoTaggedAnswer) {
    const std::string cases[] = {
        "",
        "IDLE;;HELO \n",
        "@",
        "@ ok",
        "@t1",
        "@t1\tok",
        "@" + std::string(17, 'x') + " ok",
        "@a.b ok",
        " @t1 ok",
    };
    for (const auto& datagram : cases) {
        EXPECT_FALSE(DaemonReply::parse(datagram)) << datagram;
    }
}

}  // namespace
}  // namespace qel
