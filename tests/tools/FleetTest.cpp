// The fleet: its configuration, and the fleet's requests against stand-ins
// for the daemons' control channels.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FleetList.h"
#include "PasswordHash.h"
#include "ProjectorDefinitionFile.h"
#include "TempDir.h"
#include "TestModels.h"
#include "UdpServer.h"
#include "WebApp.h"
#include "WebConfig.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestModels;
using test::UdpServer;

TEST(FleetList, EntriesAndTheirFaults) {
    struct Case {
        std::string text;
        std::string parsed;  // "name host port; ..." or, for a fault, "!" + part of its message
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"Dome@10.0.0.5:7781", "Dome 10.0.0.5 7781;"},
        {" East@10.0.0.5:7781 ,West-2@proj-w.local:1, a.b_c@h:65535 ",
         "East 10.0.0.5 7781;West-2 proj-w.local 1;a.b_c h 65535;"},
        {"Dome", "!no @ between the name and the address"},
        {"@10.0.0.5:7781", "!a name is 1 to 32 characters"},
        {std::string(33, 'n') + "@h:1", "!a name is 1 to 32 characters"},
        {std::string(32, 'n') + "@h:1", std::string(32, 'n') + " h 1;"},
        {"Dome East@h:1", "!a name has only letters"},
        {"Dome/..@h:1", "!a name has only letters"},
        {"Dome@10.0.0.5", "!no host:port after the @"},
        {"Dome@:7781", "!no host:port after the @"},
        {"Dome@h:0", "!the port is 1 to 65535"},
        {"Dome@h:65536", "!the port is 1 to 65535"},
        {"Dome@h:99999999999", "!the port is 1 to 65535"},
        {"Dome@h:-1", "!the port is 1 to 65535"},
        {"Dome@h:", "!the port is 1 to 65535"},
        {"Dome@h:77 81", "!the port is 1 to 65535"},
        {"Dome@h h:1", "!the host is an IPv4 address or a host name"},
        {"Dome@a@b:1", "!the host is an IPv4 address or a host name"},
        {"Dome@[::1]:1", "!the host is an IPv4 address or a host name"},
        {"A@h:1,", "!an empty entry"},
        {",A@h:1", "!an empty entry"},
        {"A@h:1,,B@h:2", "!an empty entry"},
        {"A@h:1,A@h:2", "!the name A is given twice"},
        {"A@h:1,B@h:1", "!the address h:1 is given twice"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            for (const auto& m : FleetList::parse(c.text)) {
                got += m.name + " " + m.host + " " + std::to_string(m.port) + ";";
            }
        } catch (const std::runtime_error& fault) {
            got = std::string("!") + fault.what();
            EXPECT_EQ(got.rfind("!fleet: ", 0), 0u) << got;
        }
        if (c.parsed.rfind("!", 0) == 0) {
            EXPECT_NE(got.find(c.parsed.substr(1)), std::string::npos) << c.text << " -> " << got;
        } else {
            EXPECT_EQ(got, c.parsed) << c.text;
        }
    }
    std::string many;
    for (int i = 1; i <= 101; ++i) {
        many += (i > 1 ? "," : "") + ("P" + std::to_string(i)) + "@h:" + std::to_string(i);
    }
    EXPECT_THROW(FleetList::parse(many), std::runtime_error);
    EXPECT_EQ(FleetList::parse(many.substr(0, many.rfind(','))).size(), 100u);
}

TEST(FleetList, ReadFromQelWebsFile) {
    const TempDir dir;
    const std::string daemon = dir.write("qel.cfg", "controlchannel = 127.0.0.1:7790\n");
    const auto load = [&](const std::string& lines) {
        return WebConfig::load(dir.write("web.cfg", "qelconfig = " + daemon + "\n" + lines), true);
    };
    EXPECT_TRUE(load("").fleet.empty());
    const auto two = load("fleet = Left@192.168.1.20:7781, Right@192.168.1.21:7781\n");
    ASSERT_EQ(two.fleet.size(), 2u);
    EXPECT_EQ(two.fleet[1].endpoint(), "192.168.1.21:7781");
    EXPECT_THROW(load("fleet = Left@192.168.1.20\n"), std::runtime_error);
}

// "@<tag> " when line is "@<tag> " + command.
std::optional<std::string> tagOf(const std::string& line, const std::string& command) {
    const auto space = line.find(' ');
    if (line.empty() || line[0] != '@' || space == std::string::npos ||
        line.substr(space + 1) != command) {
        return std::nullopt;
    }
    return line.substr(0, space + 1);
}

class FleetTest : public testing::Test {
protected:
    WebConfig config(const std::string& passwordHash = "") const {
        WebConfig c;
        c.listenAddress = "127.0.0.1";
        c.passwordHash = passwordHash;
        c.labelsFile = dir_.file("labels.cfg");
        c.controlHost = "127.0.0.1";
        c.controlPort = local_.port();
        c.logFile = dir_.file("qel.log");
        c.projector = "LENS";
        c.fleet = FleetList::parse("A@127.0.0.1:" + std::to_string(a_.port()) +
                                   ",B@127.0.0.1:" + std::to_string(b_.port()));
        return c;
    }

    std::shared_ptr<const Projector> model() const {
        ProjectorDefinitionFile file(TestModels::write(dir_, "qel.ccd", TestModels::lensModel));
        return file.getProjector("LENS");
    }

    static WebApp::Request request(const std::string& method, const std::string& path,
                                   const std::string& body = "") {
        WebApp::Request r;
        r.method = method;
        r.path = path;
        r.body = body;
        r.peer = "127.0.0.1";
        r.headers["host"] = "127.0.0.1:8780";
        return r;
    }

    struct Browser {
        std::string cookie;
        std::string token;
    };

    static Browser browserFrom(const WebApp::Response& response) {
        Browser b;
        for (const auto& [name, value] : response.headers) {
            if (name == "Set-Cookie") {
                b.cookie = value.substr(0, value.find(';'));
            }
        }
        const auto at = response.body.find("\"token\":\"");
        if (at != std::string::npos) {
            b.token = response.body.substr(at + 9, 64);
        }
        return b;
    }

    static WebApp::Request as(const Browser& b, WebApp::Request r, bool withToken = true) {
        r.headers["cookie"] = b.cookie;
        if (withToken) {
            r.headers[WebApp::tokenHeader] = b.token;
        }
        return r;
    }

    // Answers the next tagged command on the stand-in, on a thread of its own.
    static std::thread answer(UdpServer& daemon, const std::string& command,
                              const std::string& outcome) {
        return std::thread([&daemon, command, outcome] {
            for (int i = 0; i < 5; ++i) {  // past any STATE or WATCH of a feed
                const auto line = daemon.receive();
                if (!line) {
                    break;
                }
                if (tagOf(*line, command)) {
                    daemon.reply(*tagOf(*line, command) + outcome);
                    return;
                }
            }
            ADD_FAILURE() << command << " never came";
        });
    }

    TempDir dir_;
    UdpServer local_;
    UdpServer a_;
    UdpServer b_;
};

TEST_F(FleetTest, OneCommandToManyEachWithItsOwnOutcome) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));

    auto toA = answer(a_, "SHON", "ok");
    auto toB = answer(b_, "SHON", "dropped: serial device offline");
    const auto all =
        app.handle(as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=all")));
    toA.join();
    toB.join();
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body,
              R"({"sent":"SHON","results":[{"index":1,"name":"A","outcome":"ok","text":""},)"
              R"({"index":2,"name":"B","outcome":"dropped","text":"serial device offline"}]})");

    // The chosen ones only, in the order given; nothing to the others.
    auto load = answer(b_, "MEMLOAD 3", "refused: memory slot 3 is empty");
    const auto chosen = app.handle(
        as(browser, request("POST", "/api/fleet/command", "name=MEMLOAD&slot=3&projectors=2")));
    load.join();
    EXPECT_EQ(chosen.body, R"({"sent":"MEMLOAD 3","results":[{"index":2,"name":"B",)"
                           R"("outcome":"refused","text":"memory slot 3 is empty"}]})");
    EXPECT_EQ(a_.receive(200ms), std::nullopt);

    // A fleet projector's own panel reaches its daemon and no other.
    auto own = answer(a_, "SHON", "ok");
    const auto panel = app.handle(as(browser, request("POST", "/p/1/api/command", "name=SHON")));
    own.join();
    EXPECT_EQ(panel.body, R"({"sent":"SHON","outcome":"ok","text":""})");
    EXPECT_EQ(local_.receive(200ms), std::nullopt);
    EXPECT_EQ(b_.receive(200ms), std::nullopt);
}

TEST_F(FleetTest, RequestsRefusedBeforeAnythingIsSent) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));
    struct Case {
        WebApp::Request request;
        int status;
    };
    const Case cases[] = {
        {request("POST", "/api/fleet/command", "name=SHON&projectors=all"), 401},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=all"), false), 403},
        {request("GET", "/api/fleet"), 401},
        {request("POST", "/p/1/api/command", "name=SHON"), 401},
        {as(browser, request("POST", "/p/1/api/command", "name=SHON"), false), 403},
        {as(browser, request("GET", "/api/fleet/command")), 405},
        {as(browser, request("POST", "/api/fleet/command", "name=QUIT&projectors=all")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=RAW&projectors=all")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=MEMLOAD&slot=0&projectors=all")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=MEMLOAD&slot=9&projectors=all")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=MEMLOAD&slot=1%0AQUIT&projectors=1")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=3")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=0")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=1,")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON&projectors=")), 400},
        {as(browser, request("POST", "/api/fleet/command", "name=SHON")), 400},
        {as(browser, request("GET", "/p/3/api/panel")), 404},
        {as(browser, request("GET", "/p/0/api/panel")), 404},
        {as(browser, request("GET", "/p/1x/api/panel")), 404},
        {as(browser, request("GET", "/p/1")), 308},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app.handle(c.request).status, c.status)
            << c.request.method << " " << c.request.path << " " << c.request.body;
    }
    for (UdpServer* daemon : {&local_, &a_, &b_}) {
        EXPECT_EQ(daemon->receive(200ms), std::nullopt);
    }
    // A fleet projector's log is on its own machine, not this one's.
    std::ofstream(dir_.file("qel.log")) << "the local daemon's line\n";
    const auto log = app.handle(as(browser, request("GET", "/p/2/api/log")));
    EXPECT_EQ(log.body.find("the local daemon's line"), std::string::npos) << log.body;
    EXPECT_NE(log.body.find("its own machine"), std::string::npos) << log.body;

    const auto named = app.handle(as(browser, request("GET", "/p/2/api/panel")));
    EXPECT_NE(named.body.find(R"("fleetName":"B")"), std::string::npos) << named.body;

    // Without a fleet there is no fleet page.
    auto single = config();
    single.fleet.clear();
    WebApp alone(single, model(), "");
    const auto other = browserFrom(alone.handle(request("GET", "/api/session")));
    for (const char* path : {"/fleet", "/api/fleet", "/p/1/"}) {
        EXPECT_EQ(alone.handle(as(other, request("GET", path))).status, 404) << path;
    }
}

// A panel's login under /p/ takes the one-at-a-time lane of every login.
TEST_F(FleetTest, LoginsUnderAProjectorsPathAreCheckedLikeThePanels) {
    WebApp app(config(PasswordHash::make("pw")), model(), "");
    EXPECT_TRUE(app.passwordCheckRank(request("POST", "/p/1/api/login", "password=x")));
    EXPECT_TRUE(app.passwordCheckRank(request("POST", "/api/login", "password=x")));
    EXPECT_FALSE(app.passwordCheckRank(request("POST", "/p/1/api/logout")));
    EXPECT_FALSE(app.passwordCheckRank(request("GET", "/api/fleet")));
    // One login is good for the fleet page and every projector's panel.
    const auto browser = browserFrom(app.handle(request("POST", "/p/2/api/login", "password=pw")));
    ASSERT_FALSE(browser.cookie.empty());
    EXPECT_EQ(app.handle(as(browser, request("GET", "/p/1/api/panel"))).status, 200);
    EXPECT_EQ(app.handle(as(browser, request("GET", "/api/panel"))).status, 200);
    auto events = as(browser, request("GET", "/api/fleet"));
    events.query["since"] = "0";
    EXPECT_EQ(app.handle(events).status, 200);
    EXPECT_EQ(app.handle(request("GET", "/p/1/api/panel")).status, 401);
}

TEST_F(FleetTest, ThePagesWaitForTheStateOfEveryProjector) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));
    auto events = [&](const std::string& since) {
        auto r = as(browser, request("GET", "/api/fleet"));
        r.query["since"] = since;
        return r;
    };
    const auto first = app.handle(events("0"));
    ASSERT_EQ(first.status, 200);
    EXPECT_NE(first.body.find(R"("name":"A","endpoint":"127.0.0.1:)"), std::string::npos);
    EXPECT_NE(first.body.find(R"("panel":"/p/2/")"), std::string::npos);

    // B follows: its WATCH, then the state it is asked for reaches the page.
    std::thread daemon([&] {
        for (int i = 0; i < 10; ++i) {
            const auto line = b_.receive();
            if (!line) {
                return;
            }
            const auto space = line->find(' ');
            const std::string tag = line->substr(0, space + 1);
            const std::string command = line->substr(space + 1);
            if (command.rfind("WATCH", 0) == 0) {
                b_.reply(tag + "ok");
                b_.reply("OK; zoom: 7/100 focus: undefined;\n");
            } else if (command == "STATE") {
                b_.reply(tag + R"({"link":"offline","busy":false,"zoom":{"position":7}})" + "\n");
                return;
            }
        }
    });
    std::string seen;
    for (int i = 0; i < 10 && seen.find(R"("link":"offline")") == std::string::npos; ++i) {
        const std::string body = app.handle(events(std::to_string(i + 1))).body;
        seen = body;
    }
    daemon.join();
    EXPECT_NE(seen.find(R"("state":{"link":"offline","busy":false,"zoom":{"position":7}})"),
              std::string::npos)
        << seen;
}

}  // namespace
}  // namespace qel
