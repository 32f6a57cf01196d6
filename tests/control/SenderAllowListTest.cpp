#include "SenderAllowList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qel {
namespace {

std::uint32_t address(const char* text) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, text, &parsed), 1) << text;
    return parsed.s_addr;
}

TEST(SenderAllowList, AllowsTheListedAddressesAndRanges) {
    struct Case {
        std::string list;
        std::vector<const char*> allowed;
        std::vector<const char*> refused;
    };
    const Case cases[] = {
        {"", {"127.0.0.1", "10.1.2.3"}, {}},
        {"  ", {"192.168.1.1"}, {}},
        {"127.0.0.1, 192.168.10.0/24",
         {"127.0.0.1", "192.168.10.0", "192.168.10.255"},
         {"127.0.0.2", "192.168.11.1", "192.168.9.255"}},
        {"10.0.0.0/8", {"10.255.255.255", "10.0.0.1"}, {"11.0.0.0", "9.255.255.255"}},
        {"192.168.10.77/24", {"192.168.10.1"}, {"192.168.11.77"}},  // host bits ignored
        {"172.16.5.4/32", {"172.16.5.4"}, {"172.16.5.5"}},
        {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {}},
        {"127.0.0.2/31", {"127.0.0.2", "127.0.0.3"}, {"127.0.0.1", "127.0.0.4"}},
    };
    for (const auto& c : cases) {
        const auto list = SenderAllowList::parse(c.list);
        for (const char* sender : c.allowed) {
            EXPECT_TRUE(list.allows(address(sender))) << c.list << " " << sender;
        }
        for (const char* sender : c.refused) {
            EXPECT_FALSE(list.allows(address(sender))) << c.list << " " << sender;
        }
    }
    EXPECT_TRUE(SenderAllowList().allows(address("8.8.8.8")));
}

TEST(SenderAllowList, AMalformedEntryIsAnErrorNamingIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1, localhost", "localhost"},
        {"127.0.0.1,,10.0.0.1", ""},
        {"127.0.0.1,", ""},
        {"256.0.0.1", "256.0.0.1"},
        {"10.0.0", "10.0.0"},
        {"10.0.0.1/33", "10.0.0.1/33"},
        {"10.0.0.1/", "10.0.0.1/"},
        {"10.0.0.1/-1", "10.0.0.1/-1"},
        {"10.0.0.1/+8", "10.0.0.1/+8"},
        {"10.0.0.1/8/8", "10.0.0.1/8/8"},
        {"10.0.0.1 10.0.0.2", "10.0.0.1 10.0.0.2"},
        {"*", "*"},
        {"::1", "::1"},
        {"10.0.0.1/8\x1b", "10.0.0.1/8\\x1b"},
    };
    for (const auto& [list, entry] : cases) {
        try {
            SenderAllowList::parse(list);
            ADD_FAILURE() << "no error for " << list;
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("controlchannel.allow: bad entry \"" + entry + "\"", 0), 0u)
                << message;
        }
    }
}

}  // namespace
}  // namespace qel
