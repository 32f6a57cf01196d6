#include "Listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Logger.h"
#include "TempDir.h"
#include "UdpClient.h"

namespace qel {
namespace {

using test::TempDir;
using test::UdpClient;

std::string lastLogLine(const std::string& path) {
    const std::string log = TempDir::read(path);
    const auto end = log.find('\n');
    const auto space = log.find(' ');
    return log.substr(space + 1, end - space - 1);
}

// A listener on the interface made from a free port; again with another
// port when a program took that one meanwhile.
std::unique_ptr<Listener> listenOnFreePort(const std::function<std::string(int)>& interface,
                                           int& port, Logger& log) {
    for (int attempt = 0;; ++attempt) {
        port = UdpClient::freePort();
        try {
            return std::make_unique<Listener>(interface(port), log);
        } catch (const std::runtime_error& error) {
            if (attempt == 9 ||
                std::string(error.what()).find(std::strerror(EADDRINUSE)) == std::string::npos) {
                throw;
            }
        }
    }
}

TEST(Listener, BindsTheInterfaceAndSaysSo) {
    TempDir dir;
    Logger log;
    log.setFile(dir.file("qel.log"));
    struct Case {
        std::string interface;
        std::string shown;  // address:port on the console
        std::string hex;
        std::string logged;  // behind "listening on "
    };
    const auto casesFor = [](int port) {
        const std::string number = std::to_string(port);
        return std::vector<Case>{
            {" * : " + number + " ", "0.0.0.0:" + number, "00000000", "0.0.0.0:" + number},
            {"127.0.0.1:" + number + "abc", "127.0.0.1:" + number, "0100007f",
             "127.0.0.1:" + number + "abc"},
        };
    };
    for (std::size_t i = 0; i < casesFor(0).size(); ++i) {
        testing::internal::CaptureStdout();
        int port = 0;
        auto listener =
            listenOnFreePort([&](int p) { return casesFor(p)[i].interface; }, port, log);
        const Case c = casesFor(port)[i];
        const int fd = listener->descriptor();
        const int bound = listener->boundPort();
        listener.reset();
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string number = std::to_string(fd);
        EXPECT_EQ(console, "[LISTENER] created socket #" + number + " @ " + c.shown + " (" + c.hex +
                               ")\n[LISTENER] closing socket #" + number + "\n");
        EXPECT_EQ(lastLogLine(dir.file("qel.log")), "listening on " + c.logged);
        EXPECT_EQ(bound, port) << c.interface;
    }
}

TEST(Listener, RefusesBadInterfaces) {
    Logger log;
    int port = 0;
    const auto first =
        listenOnFreePort([](int p) { return "127.0.0.1:" + std::to_string(p); }, port, log);
    struct Case {
        std::string interface;
        std::string error;
    };
    const Case cases[] = {
        {"127.0.0.1", "[LISTENER] port missing in interface: 127.0.0.1"},
        {" 127.0.0.1 ", "[LISTENER] port missing in interface:  127.0.0.1 "},
        {"localhost:7781", "[LISTENER] IP address localhost could not be converted: Success"},
        {":7781", "[LISTENER] IP address  could not be converted: Success"},
        // A port is 1..65535: 0 would bind one no client knows, a larger
        // number another port (its low 16 bits).
        {"127.0.0.1:abc", "[LISTENER] port \"abc\" not a number in interface: 127.0.0.1:abc"},
        {"127.0.0.1:", "[LISTENER] port missing in interface: 127.0.0.1:"},
        {"127.0.0.1:0", "[LISTENER] port 0 out of range 1..65535 in interface: 127.0.0.1:0"},
        {"127.0.0.1:-1", "[LISTENER] port -1 out of range 1..65535 in interface: 127.0.0.1:-1"},
        {"127.0.0.1:99999",
         "[LISTENER] port 99999 out of range 1..65535 in interface: 127.0.0.1:99999"},
        {"127.0.0.1:99999999999",
         "[LISTENER] port 99999999999 out of range 1..65535 in interface: 127.0.0.1:99999999999"},
        {"127.0.0.1:" + std::to_string(port),
         std::string("[LISTENER] socket bind failed: ") + std::strerror(EADDRINUSE) +
             " (interface 127.0.0.1:" + std::to_string(port) + ")"},
        {"192.0.2.1:" + std::to_string(port),
         std::string("[LISTENER] socket bind failed: ") + std::strerror(EADDRNOTAVAIL) +
             " (interface 192.0.2.1:" + std::to_string(port) + ")"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        try {
            Listener listener(c.interface, log);
            ADD_FAILURE() << "no error for " << c.interface;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.interface;
    }
}

TEST(Listener, ClosesOnceAndRepliesToTheSender) {
    Logger log;
    int port = 0;
    const auto bound =
        listenOnFreePort([](int p) { return "127.0.0.1:" + std::to_string(p); }, port, log);
    Listener& listener = *bound;
    UdpClient client;
    client.send(listener.boundPort(), "ping");
    sockaddr_in from{};
    socklen_t length = sizeof from;
    char buffer[16];
    ASSERT_EQ(recvfrom(listener.descriptor(), buffer, sizeof buffer, 0,
                       reinterpret_cast<sockaddr*>(&from), &length),
              4);
    EXPECT_EQ(Listener::addressText(from), "127.0.0.1");
    EXPECT_EQ(listener.send(from, "pong\n"), 5);
    EXPECT_EQ(client.receive().value_or(""), "pong\n");

    const std::string number = std::to_string(listener.descriptor());
    testing::internal::CaptureStdout();
    listener.close();
    listener.close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LISTENER] closing socket #" + number + "\n");
    EXPECT_EQ(listener.descriptor(), -1);
}

}  // namespace
}  // namespace qel
