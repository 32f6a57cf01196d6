// qel-web as a process, over HTTP, in front of the real daemon with the lens
// model on a pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "Daemon.h"
#include "HttpClient.h"
#include "PasswordHash.h"
#include "PseudoTerminal.h"
#include "TargetProgram.h"
#include "TempDir.h"
#include "TestModels.h"
#include "ToolProcess.h"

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

class QelWeb : public testing::Test {
protected:
    std::string daemonConfig() const {
        return "definitionfile = " + TestModels::write(dir_, "qel.ccd", TestModels::lensModel) +
               "\nprojector = LENS\nserial.device = " + port_.path() + "\n";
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

    const auto sent =
        HttpClient::request("127.0.0.1", web.port(), "POST", "/api/command", headers, "name=SHON");
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(port_.readUntil("\r", 5s), "SHON\r");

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

}  // namespace
}  // namespace qel
