// qel-web as a process, over HTTP, in front of the real daemon with the lens
// model on a pseudo-terminal.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Daemon.h"
#include "HttpClient.h"
#include "LoginThrottle.h"
#include "PasswordHash.h"
#include "PseudoTerminal.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Daemon;
using test::HttpClient;
using test::PseudoTerminal;
using test::TargetProgram;
using test::TempDir;
using test::TestModels;
using test::ToolProcess;

// qel-web on a configuration in the directory, until the test ends.
class WebProcess {
public:
    WebProcess(const TempDir& dir, const std::string& lines)
        : tool_(QELWEB_BINARY, {"-c", dir.write("qel-web.cfg", lines)}) {
        const std::string marker = "listening on http://";
        if (tool_.process().waitForOutput("/\n", 20s)) {
            const std::string out = tool_.output();
            const auto at = out.find(marker);
            const auto colon = out.find(':', at + marker.size());
            port_ = std::stoi(out.substr(colon + 1));
        }
    }

    int port() const { return port_; }
    ToolProcess& tool() { return tool_; }

private:
    ToolProcess tool_;
    int port_ = 0;
};

std::string field(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = body.find(key);
    return at == std::string::npos
               ? std::string()
               : body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

// A connection to qel-web on 127.0.0.1 from another loopback address, so
// that one test plays many senders.
UniqueFd connectFrom(const std::string& source, int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (!fd.isValid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "cannot connect from " << source << ": " << std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

bool sendAll(const UniqueFd& fd, const std::string& bytes) {
    return ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           (method == "POST" ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
           "\r\n" + body;
}

// The status of the answer on a connection, read to its end; 0 for none.
int statusOf(const UniqueFd& fd) {
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0) {
            break;
        }
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(reply.substr(9, 3)) : 0;
}

int statusFrom(const std::string& source, int port, const std::string& text) {
    const UniqueFd fd = connectFrom(source, port);
    return fd.isValid() && sendAll(fd, text) ? statusOf(fd) : 0;
}

class QelWeb : public testing::Test {
protected:
    std::string daemonConfig() const {
        return "definitionfile = " + TestModels::write(dir_, "qel.ccd", TestModels::lensModel) +
               "\nprojector = LENS\nserial.device = " + port_.path() + "\n";
    }

    // qel-web's configuration in front of a daemon that is not running.
    std::string alone(const std::string& extra) const {
        return "listen = 127.0.0.1:0\nqelconfig = " +
               dir_.write("qel.cfg", "controlchannel = 127.0.0.1:1\n") +
               "\nlabels = " + dir_.file("labels.cfg") + "\n" + extra;
    }

    TempDir dir_;
    PseudoTerminal port_;
};

TEST_F(QelWeb, ServesThePanelAndSendsTheModelsBytes) {
    Daemon daemon(dir_, daemonConfig());
    ASSERT_TRUE(daemon.started());
    WebProcess web(dir_, "listen = 127.0.0.1:0\nqelconfig = " + daemon.configPath() +
                             "\nlabels = " + dir_.file("labels.cfg") + "\n");
    ASSERT_NE(web.port(), 0) << web.tool().output() << web.tool().errors();

    auto page = HttpClient::request("127.0.0.1", web.port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(page.body.size(), 100u * 1024);
    EXPECT_NE(page.body.find("<title>qel control panel</title>"), std::string::npos);
    // Nothing from elsewhere: it must work with no internet.
    EXPECT_EQ(page.body.find("http://"), std::string::npos);
    EXPECT_EQ(page.body.find("https://"), std::string::npos);
    EXPECT_NE(page.headers.at("content-security-policy").find("default-src 'none'"),
              std::string::npos);

    const auto session = HttpClient::request("127.0.0.1", web.port(), "GET", "/api/session");
    const std::string cookie = session.setCookie.substr(0, session.setCookie.find(';'));
    const std::string token = field(session.body, "token");
    ASSERT_EQ(token.size(), 64u) << session.body;
    const std::string headers = "Cookie: " + cookie + "\r\nX-Qel-Token: " + token + "\r\n";

    const auto status = HttpClient::request("127.0.0.1", web.port(), "GET", "/api/status", headers);
    EXPECT_NE(
        status.body.find(R"("status":{"busy":false,"axes":[{"name":"zoom","state":"undefined")"),
        std::string::npos)
        << status.body;

    // The daemon's own word on each command: ok once the bytes went, a
    // refusal for an empty slot.
    const auto sent =
        HttpClient::request("127.0.0.1", web.port(), "POST", "/api/command", headers, "name=SHON");
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body, R"({"sent":"SHON","outcome":"ok","text":""})");
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHON\r");
    const auto empty = HttpClient::request("127.0.0.1", web.port(), "POST", "/api/command", headers,
                                           "name=MEMLOAD&args=1");
    EXPECT_EQ(empty.body.rfind(R"({"sent":"MEMLOAD 1","outcome":"refused","text":")", 0), 0u)
        << empty.body;

    // The state, pushed: the first wait answers at once, the next with the
    // daemon's state.
    const auto first =
        HttpClient::request("127.0.0.1", web.port(), "GET", "/api/events?since=0", headers);
    ASSERT_EQ(first.body.rfind(R"({"version":)", 0), 0u) << first.body;
    const std::string version = std::to_string(std::stoi(first.body.substr(11)));
    const auto pushed = HttpClient::request("127.0.0.1", web.port(), "GET",
                                            "/api/events?since=" + version, headers);
    EXPECT_NE(pushed.body.find(R"("answering":true)"), std::string::npos) << pushed.body;
    EXPECT_NE(pushed.body.find(R"("link":"online")"), std::string::npos) << pushed.body;

    // A body past the cap is refused before it is read, and nothing is sent.
    const auto large = HttpClient::request("127.0.0.1", web.port(), "POST", "/api/command", headers,
                                           "name=SHON&pad=" + std::string(8000, 'x'));
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(port_.readQuiet(300ms), "");

    // The daemon gone: the panel says so and stays up.
    EXPECT_EQ(daemon.quit(), 0);
    const auto gone = HttpClient::request("127.0.0.1", web.port(), "GET", "/api/status", headers);
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body.rfind(R"({"answer":false)", 0), 0u) << gone.body;
}

TEST_F(QelWeb, AnyOtherAddressNeedsTheHashedPassword) {
    const std::string daemonFile = dir_.write("qel.cfg", "controlchannel = 127.0.0.1:1\n");
    const std::string common = "qelconfig = " + daemonFile +
                               "\nlabels = " + dir_.file("labels.cfg") + "\nlisten = 127.0.0.2:0\n";

    const auto refused = ToolProcess::run(QELWEB_BINARY, {"-c", dir_.write("open.cfg", common)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("needs a password"), std::string::npos) << refused.err;

    // The hash as a user makes it.
    std::string line;
    for (const auto& word : TargetProgram::command({QELWEB_BINARY, "--hash-password"})) {
        line += "'" + word + "' ";
    }
    const auto made = ChildProcess::run({"/bin/sh", "-c", "printf 'front of house\\n' | " + line});
    ASSERT_EQ(made.status, 0);
    const std::string hash = made.output.substr(0, made.output.find('\n'));
    ASSERT_TRUE(PasswordHash::matches("front of house", hash)) << made.output;

    WebProcess web(dir_, common + "passwordhash = " + hash + "\n");
    ASSERT_NE(web.port(), 0) << web.tool().errors();
    const auto locked = HttpClient::request("127.0.0.2", web.port(), "GET", "/api/status");
    EXPECT_EQ(locked.status, 401);
    const auto wrong = HttpClient::request("127.0.0.2", web.port(), "POST", "/api/login", "",
                                           "password=front+of+House");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.setCookie, "");
    const auto right = HttpClient::request("127.0.0.2", web.port(), "POST", "/api/login", "",
                                           "password=front+of+house");
    EXPECT_EQ(right.status, 200);
    const std::string cookie = right.setCookie.substr(0, right.setCookie.find(';'));
    const auto open = HttpClient::request("127.0.0.2", web.port(), "GET", "/api/panel",
                                          "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(open.status, 200);
    EXPECT_NE(open.body.find("\"login\":true"), std::string::npos);
}

TEST_F(QelWeb, SlowClientsNeitherCrowdOutOthersNorOutstayTheRequestTime) {
    WebProcess web(dir_, alone("requesttimeout = 1\n"));
    ASSERT_NE(web.port(), 0) << web.tool().errors();

    // Far more than one sender's share and than the old limit of all,
    // from four addresses; each sends a byte more often than the request
    // time, so only a limit on the whole request cuts it off.
    std::vector<UniqueFd> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(connectFrom("127.0.0." + std::to_string(2 + i % 4), web.port()));
        ASSERT_TRUE(slow.back().isValid());
        ASSERT_TRUE(sendAll(slow.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    // Its headers whole, its body trickling; and one that says nothing.
    slow.push_back(connectFrom("127.0.0.2", web.port()));
    ASSERT_TRUE(sendAll(slow.back(),
                        "POST /api/label HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Length: 100\r\n\r\nslot="));
    slow.push_back(connectFrom("127.0.0.3", web.port()));

    // A sender that holds slow connections itself (as a proxy would) is
    // still served.
    EXPECT_EQ(statusFrom("127.0.0.2", web.port(), request("GET", "/")), 200);

    // A byte every 200 ms on each, until qel-web has closed them all.
    std::size_t open = slow.size();
    std::vector<pollfd> entries;
    for (const auto& fd : slow) {
        entries.push_back({fd.get(), POLLIN, 0});
    }
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    auto nextByte = std::chrono::steady_clock::now();
    while (open > 0 && std::chrono::steady_clock::now() < giveUp) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextByte - std::chrono::steady_clock::now());
        ::poll(entries.data(), entries.size(),
               static_cast<int>(std::max<long long>(0, wait.count())));
        for (auto& entry : entries) {
            char byte = 0;
            if (entry.revents != 0 && ::recv(entry.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                entry.fd = -1;  // poll skips it from now on
                --open;
            }
        }
        if (std::chrono::steady_clock::now() >= nextByte) {
            nextByte += 200ms;
            for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
                if (entries[i].fd >= 0) {
                    ::send(entries[i].fd, "x", 1, MSG_NOSIGNAL);
                }
            }
        }
    }
    EXPECT_EQ(open, 0u) << "slow connections qel-web kept open";
    EXPECT_EQ(statusFrom("127.0.0.3", web.port(), request("GET", "/")), 200);
}

class QelWebLogin : public QelWeb {
protected:
    void SetUp() override {
        web_ = std::make_unique<WebProcess>(
            dir_, alone("passwordhash = " + PasswordHash::make("secret") + "\n"));
        ASSERT_NE(web_->port(), 0) << web_->tool().errors();
    }

    int login(const std::string& source, const std::string& password) {
        return statusFrom(source, web_->port(),
                          request("POST", "/api/login", "password=" + password));
    }

    std::unique_ptr<WebProcess> web_;
};

TEST_F(QelWebLogin, TriesArrivingTogetherAreCheckedFiveASender) {
    std::vector<UniqueFd> tries;
    for (int i = 0; i < 8; ++i) {
        tries.push_back(connectFrom("127.0.0.7", web_->port()));
    }
    for (const auto& fd : tries) {
        ASSERT_TRUE(sendAll(fd, request("POST", "/api/login", "password=guess")));
    }
    std::vector<int> statuses;
    for (const auto& fd : tries) {
        statuses.push_back(statusOf(fd));
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 5);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 3);
    // The right password too waits out the minute.
    EXPECT_EQ(login("127.0.0.7", "secret"), 429);
}

TEST_F(QelWebLogin, GuessesFromElsewhereLockNobodyOut) {
    for (int sender = 2; sender <= 5; ++sender) {
        for (std::size_t i = 0; i < LoginThrottle::perSender; ++i) {
            EXPECT_EQ(login("127.0.0." + std::to_string(sender), "guess"), 401);
        }
    }
    EXPECT_EQ(login("127.0.0.2", "secret"), 429);
    EXPECT_EQ(login("127.0.0.9", "secret"), 200);
}

}  // namespace
}  // namespace qel
