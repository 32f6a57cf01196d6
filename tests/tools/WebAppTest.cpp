// The panel's requests against a stand-in for the daemon's control channel.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MutexLocker.h"
#include "PanelFeed.h"
#include "PasswordHash.h"
#include "ProjectorDefinitionFile.h"
#include "TempDir.h"
#include "TestModels.h"
#include "UdpServer.h"
#include "WebApp.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestModels;
using test::UdpServer;

// "@<tag> " when line is "@<tag> " + command, to answer it with.
std::optional<std::string> tagOf(const std::string& line, const std::string& command) {
    const auto space = line.find(' ');
    if (line.empty() || line[0] != '@' || space == std::string::npos ||
        line.substr(space + 1) != command) {
        return std::nullopt;
    }
    return line.substr(0, space + 1);
}

class WebAppTest : public testing::Test {
protected:
    WebConfig config(const std::string& passwordHash = "") const {
        WebConfig c;
        c.listenAddress = "127.0.0.1";
        c.passwordHash = passwordHash;
        c.labelsFile = dir_.file("labels.cfg");
        c.controlHost = "127.0.0.1";
        c.controlPort = daemon_.port();
        c.logFile = dir_.file("qel.log");
        c.projector = "LENS";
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

    // The cookie and token of a session, by the page's own first request
    // (or a login).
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
        r.headers["cookie"] = "other=1; " + b.cookie;
        if (withToken) {
            r.headers[WebApp::tokenHeader] = b.token;
        }
        return r;
    }

    TempDir dir_;
    UdpServer daemon_;
};

TEST_F(WebAppTest, StatusAsJsonOrNoAnswer) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));
    ASSERT_FALSE(browser.cookie.empty());

    // The stand-in answers on its own thread's behalf: one reply per request.
    std::thread answer([&] {
        if (const auto line = daemon_.receive(); line && tagOf(*line, "STATUS")) {
            daemon_.reply(*tagOf(*line, "STATUS") +
                          "BUSY; zoom: 7/5000>3 focus: undefined;HELO \n");
        }
    });
    const auto status = app.handle(as(browser, request("GET", "/api/status")));
    answer.join();
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body,
              R"({"answer":true,"line":"BUSY; zoom: 7/5000>3 focus: undefined;HELO ",)"
              R"("status":{"busy":true,"axes":[{"name":"zoom","state":"moving","position":7,)"
              R"("maximum":5000,"target":3},{"name":"focus","state":"undefined","position":null,)"
              R"("maximum":null}],"flags":["HELO"]}})");

    // Silence: the page shows that the daemon does not answer.
    const auto silent = app.handle(as(browser, request("GET", "/api/status")));
    EXPECT_EQ(silent.status, 200);
    EXPECT_EQ(silent.body.rfind(R"({"answer":false,"error":)", 0), 0u) << silent.body;
}

TEST_F(WebAppTest, CommandsNeedTheSessionsTokenAndACatalogueName) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));

    struct Case {
        WebApp::Request request;
        int status;
    };
    const Case refused[] = {
        {request("POST", "/api/command", "name=SHON"), 401},                      // no session
        {as(browser, request("POST", "/api/command", "name=SHON"), false), 403},  // no token
        {as({browser.cookie, std::string(64, '0')}, request("POST", "/api/command", "name=SHON")),
         403},
        {as(browser, request("GET", "/api/command?name=SHON")), 404},
        {as(browser, request("GET", "/api/command")), 405},
        {as(browser, request("POST", "/api/command", "name=QUIT")), 400},
        {as(browser, request("POST", "/api/command", "name=RAW&args=0D")), 400},
        {as(browser, request("POST", "/api/command", "name=BRIGHTNESS&args=50%0AQUIT")), 400},
        {as(browser, request("POST", "/api/command", "name=SHON%0AQUIT")), 400},
        {as(browser, request("POST", "/api/command", "name=SHON&x=%zz")), 400},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(app.handle(c.request).status, c.status)
            << c.request.method << " " << c.request.body;
    }
    EXPECT_EQ(daemon_.receive(200ms), std::nullopt);

    // The daemon's outcome comes back as it was given.
    const std::pair<std::string, std::string> outcomes[] = {
        {"ok", R"({"sent":"KEYSTONEVERT -1.5","outcome":"ok","text":""})"},
        {"refused: argument 1 out of range",
         R"({"sent":"KEYSTONEVERT -1.5","outcome":"refused","text":"argument 1 out of range"})"},
        {"dropped: serial device offline",
         R"({"sent":"KEYSTONEVERT -1.5","outcome":"dropped","text":"serial device offline"})"},
    };
    for (const auto& [answer, body] : outcomes) {
        std::thread daemon([&, answer = answer] {
            const auto line = daemon_.receive();
            ASSERT_TRUE(line && tagOf(*line, "KEYSTONEVERT -1.5")) << line.value_or("nothing");
            daemon_.reply(*tagOf(*line, "KEYSTONEVERT -1.5") + answer);
        });
        const auto sent =
            app.handle(as(browser, request("POST", "/api/command", "name=KEYSTONEVERT&args=-1.5")));
        daemon.join();
        EXPECT_EQ(sent.status, 200);
        EXPECT_EQ(sent.body, body);
    }

    // Without a login only this machine's names are answered (no DNS rebinding).
    for (const std::string host : {"localhost:8780", "LOCALHOST", "127.0.0.1"}) {
        auto named = as(browser, request("GET", "/api/panel"));
        named.headers["host"] = host;
        EXPECT_EQ(app.handle(named).status, 200) << host;
    }
    for (const std::string host : {"evil.example:8780", "127.0.0.1.evil.example", ""}) {
        auto named = as(browser, request("POST", "/api/command", "name=SHON"));
        named.headers["host"] = host;
        EXPECT_EQ(app.handle(named).status, 403) << host;
    }
    EXPECT_EQ(daemon_.receive(200ms), std::nullopt);

    WebApp::Request large = as(browser, request("POST", "/api/command", ""));
    large.bodyTooLarge = true;
    EXPECT_EQ(app.handle(large).status, 413);
}

// A page waits for the next state: the first wait starts following the
// daemon, and every status line it pushes brings the whole state.
TEST_F(WebAppTest, EventsFollowTheDaemonAndAnswerWithItsState) {
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));
    auto events = [&](const std::string& since) {
        auto r = as(browser, request("GET", "/api/events"));
        r.query["since"] = since;
        return app.handle(r);
    };
    const auto first = events("0");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body,
              R"({"version":1,"answering":false,"problem":"not asked yet","state":null})");

    const auto watch = daemon_.receive();
    ASSERT_TRUE(watch && tagOf(*watch, "WATCH 10")) << watch.value_or("nothing");
    daemon_.reply(*tagOf(*watch, "WATCH 10") + "ok");
    daemon_.reply("IDLE; zoom: 0/20 focus: undefined;HELO \n");
    const auto state = daemon_.receive();
    ASSERT_TRUE(state && tagOf(*state, "STATE")) << state.value_or("nothing");
    daemon_.reply(*tagOf(*state, "STATE") + R"({"link":"offline"})" + "\n");

    const auto next = events("1");
    EXPECT_EQ(next.body,
              R"({"version":2,"answering":true,"problem":"","state":{"link":"offline"}})");
    // A wait for a newer one ends with the next change.
    std::thread change([&] {
        std::this_thread::sleep_for(100ms);
        daemon_.reply("BUSY; zoom: 0/20>5 focus: undefined;HELO \n");
        const auto again = daemon_.receive();
        ASSERT_TRUE(again && tagOf(*again, "STATE")) << again.value_or("nothing");
        daemon_.reply(*tagOf(*again, "STATE") + R"({"link":"online"})");
    });
    const auto pushed = events("2");
    change.join();
    EXPECT_EQ(pushed.body,
              R"({"version":3,"answering":true,"problem":"","state":{"link":"online"}})");
    // Stopping answers at once.
    app.stop();
    EXPECT_NE(events("4").body.find(R"("problem":"qel-web is stopping")"), std::string::npos);
}

// A wait ends at its time with the state there is; once no page has waited
// for a while, qel-web stops following and nothing is due any more.
TEST_F(WebAppTest, WaitsEndInTimeAndFollowingEndsWithoutAPage) {
    PanelFeed feed("127.0.0.1", daemon_.port());
    std::vector<std::string> answers;
    Mutex mutex;
    const auto keep = [&](const std::string& json) {
        MutexLocker lock(mutex);
        answers.push_back(json);
    };
    EXPECT_EQ(feed.nextDue(), std::nullopt);
    feed.wait(0, keep);  // answered at once, and following begins
    const auto watch = daemon_.receive();
    ASSERT_TRUE(watch && tagOf(*watch, "WATCH 10")) << watch.value_or("nothing");

    feed.wait(1, keep);
    const auto due = feed.nextDue();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, PanelFeed::Clock::now() + PanelFeed::maxWait);
    feed.expire(*due - 1ms);
    {
        MutexLocker lock(mutex);
        EXPECT_EQ(answers.size(), 1u);
    }
    feed.expire(*due);
    {
        MutexLocker lock(mutex);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1].rfind(R"({"version":1,)", 0), 0u) << answers[1];
    }
    // No wait now: following ends a while after the last one.
    const auto end = feed.nextDue();
    ASSERT_TRUE(end);
    EXPECT_GE(*end - *due, PanelFeed::linger - PanelFeed::maxWait - 1s);
    feed.expire(*end);
    const auto unwatch = daemon_.receive();
    ASSERT_TRUE(unwatch && unwatch->find("UNWATCH") != std::string::npos)
        << unwatch.value_or("nothing");
    EXPECT_EQ(feed.nextDue(), std::nullopt);
}

TEST_F(WebAppTest, LoginWithThePasswordAndAFreshSession) {
    WebApp app(config(PasswordHash::make("secret")), model(), "");
    const auto page = app.handle(request("GET", "/"));
    EXPECT_EQ(page.status, 200);  // the page itself, with its login form
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");

    const auto anonymous = app.handle(request("GET", "/api/session"));
    EXPECT_EQ(anonymous.body, R"({"login":true,"authenticated":false})");
    EXPECT_TRUE(anonymous.headers.empty());  // no session before a login
    EXPECT_EQ(app.handle(request("GET", "/api/status")).status, 401);
    EXPECT_EQ(app.handle(request("GET", "/api/panel")).status, 401);
    EXPECT_EQ(app.handle(request("GET", "/api/login")).status, 405);

    const auto wrong = app.handle(request("POST", "/api/login", "password=Secret"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.headers.empty());

    const auto right = app.handle(request("POST", "/api/login", "password=secret"));
    ASSERT_EQ(right.status, 200);
    ASSERT_EQ(right.headers.size(), 1u);
    EXPECT_EQ(right.headers[0].first, "Set-Cookie");
    const std::string& cookie = right.headers[0].second;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    const auto browser = browserFrom(right);
    EXPECT_EQ(app.handle(as(browser, request("GET", "/api/panel"))).status, 200);

    // Logging in again replaces the session; logging out ends it.
    const auto again =
        browserFrom(app.handle(as(browser, request("POST", "/api/login", "password=secret"))));
    EXPECT_EQ(app.handle(as(browser, request("GET", "/api/panel"))).status, 401);
    EXPECT_EQ(app.handle(as(again, request("POST", "/api/logout"))).status, 200);
    EXPECT_EQ(app.handle(as(again, request("GET", "/api/panel"))).status, 401);
}

TEST_F(WebAppTest, WrongPasswordsAreRateLimited) {
    WebApp app(config(PasswordHash::make("secret")), model(), "");
    for (std::size_t i = 0; i < LoginThrottle::perSender; ++i) {
        EXPECT_EQ(app.handle(request("POST", "/api/login", "password=guess")).status, 401);
    }
    // Even the right password waits now, and says why.
    const auto held = app.handle(request("POST", "/api/login", "password=secret"));
    EXPECT_EQ(held.status, 429);
    EXPECT_NE(held.body.find("too many wrong passwords"), std::string::npos);
    auto elsewhere = request("POST", "/api/login", "password=secret");
    elsewhere.peer = "127.0.0.9";
    // Checked before the guesser's next ones, and let in.
    EXPECT_EQ(app.passwordCheckRank(elsewhere), std::optional<std::size_t>(0));
    EXPECT_EQ(app.passwordCheckRank(request("POST", "/api/login", "password=secret")),
              std::optional<std::size_t>(LoginThrottle::perSender));
    EXPECT_EQ(app.passwordCheckRank(request("GET", "/api/status")), std::nullopt);
    EXPECT_EQ(app.handle(elsewhere).status, 200);
}

TEST_F(WebAppTest, PanelLabelsAndLog) {
    std::string log;
    for (int i = 60; i >= 1; --i) {
        log += "12:00:00.0000" + std::to_string(i) + " event " + std::to_string(i) + "\n";
    }
    dir_.write("qel.log", log);
    WebApp app(config(), model(), "");
    const auto browser = browserFrom(app.handle(request("GET", "/api/session")));

    EXPECT_EQ(
        app.handle(as(browser, request("POST", "/api/label", "slot=2&label=Stage+left"))).status,
        200);
    for (const std::string bad :
         {"slot=0&label=x", "slot=9&label=x", "slot=2x&label=x", "slot=2&label=a%0Ab"}) {
        EXPECT_EQ(app.handle(as(browser, request("POST", "/api/label", bad))).status, 400) << bad;
    }
    const auto panel = app.handle(as(browser, request("GET", "/api/panel")));
    EXPECT_NE(panel.body.find(R"("labels":{"2":"Stage left"})"), std::string::npos) << panel.body;
    EXPECT_NE(
        panel.body.find(
            R"({"name":"SHON","label":"Shutter on","type":"","min":0,"max":0,"daemon":false,"ranges":[]})"),
        std::string::npos);
    EXPECT_EQ(panel.body.find(R"("name":"QUIT")"), std::string::npos);
    // A new qel-web finds the label in its file.
    WebApp restarted(config(), model(), "");
    const auto again = browserFrom(restarted.handle(request("GET", "/api/session")));
    EXPECT_NE(restarted.handle(as(again, request("GET", "/api/panel")))
                  .body.find(R"("labels":{"2":"Stage left"})"),
              std::string::npos);

    const auto events = app.handle(as(browser, request("GET", "/api/log")));
    EXPECT_NE(events.body.find("\"12:00:00.000060 event 60\""), std::string::npos);
    EXPECT_NE(events.body.find("\"12:00:00.000011 event 11\"]"), std::string::npos);
    EXPECT_EQ(events.body.find("event 10\""), std::string::npos);

    auto unreadable = config();
    unreadable.logFile = dir_.file("absent.log");
    WebApp blind(unreadable, model(), "");
    const auto b = browserFrom(blind.handle(request("GET", "/api/session")));
    EXPECT_EQ(blind.handle(as(b, request("GET", "/api/log")))
                  .body.rfind(R"({"lines":[],"error":"cannot read )", 0),
              0u);
}

}  // namespace
}  // namespace qel
