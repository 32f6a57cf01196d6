// The control panel's parts below HTTP: the command check, forms, sessions,
// login throttle, password hashes, slot labels and the configuration.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FormData.h"
#include "LoginThrottle.h"
#include "PanelCatalogue.h"
#include "PasswordHash.h"
#include "ProjectorDefinitionFile.h"
#include "SessionStore.h"
#include "SlotLabels.h"
#include "TempDir.h"
#include "TestModels.h"
#include "WebConfig.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestModels;

std::shared_ptr<const Projector> lensModel(const TempDir& dir) {
    ProjectorDefinitionFile file(TestModels::write(dir, "qel.ccd", TestModels::lensModel));
    return file.getProjector("LENS");
}

TEST(PanelCatalogue, SendsOnlyWhatTheModelAndTheDaemonTake) {
    const TempDir dir;
    const PanelCatalogue catalogue(lensModel(dir));
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string line;  // empty: rejected
    };
    const Case cases[] = {
        {"SHON", {}, "SHON"},
        {"BRIGHTNESS", {"50"}, "BRIGHTNESS 50"},
        {"BRIGHTNESS", {"100"}, "BRIGHTNESS 100"},
        {"BRIGHTNESS", {"0"}, "BRIGHTNESS 0"},
        {"KEYSTONEVERT", {"-1.25"}, "KEYSTONEVERT -1.25"},
        {"KEYSTONEVERT", {"-5"}, "KEYSTONEVERT -5"},
        {"SETZORSTSTEPS", {"10000"}, "SETZORSTSTEPS 10000"},
        {"ZOCALEND", {}, "ZOCALEND"},
        {"ZOCALEND", {"8000"}, "ZOCALEND 8000"},
        {"MEMLOAD", {"3"}, "MEMLOAD 3"},
        {"ZOOM", {"32768"}, "ZOOM 32768"},
        // The model lacks it, or the panel does not offer it.
        {"PICMUTE", {}, ""},
        {"QUIT", {}, ""},
        {"RAW", {"0D0A"}, ""},
        {"STATUS", {}, ""},
        {"STATE", {}, ""},
        {"WATCH", {"60"}, ""},
        {"UNWATCH", {}, ""},
        {"shon", {}, ""},
        {"SHON\nQUIT", {}, ""},
        {"", {}, ""},
        // Argument counts.
        {"BRIGHTNESS", {}, ""},
        {"BRIGHTNESS", {"1", "2"}, ""},
        {"SHON", {"1"}, ""},
        {"ZOCALEND", {"1", "2"}, ""},
        // Only numbers written out in full, within their type.
        {"BRIGHTNESS", {"5x"}, ""},
        {"BRIGHTNESS", {"1.5"}, ""},
        {"BRIGHTNESS", {"2147483648"}, ""},
        {"BRIGHTNESS", {"-"}, ""},
        {"KEYSTONEVERT", {"nan"}, ""},
        {"KEYSTONEVERT", {"inf"}, ""},
        {"KEYSTONEVERT", {"1e3"}, ""},
        {"KEYSTONEVERT", {"0x10"}, ""},
        {"KEYSTONEVERT", {"."}, ""},
        {"MEMSAVE", {"3;QUIT"}, ""},
        // Outside the range the model would clamp to, or the daemon's own.
        {"BRIGHTNESS", {"-7"}, ""},
        {"BRIGHTNESS", {"101"}, ""},
        {"KEYSTONEVERT", {"5.01"}, ""},
        {"KEYSTONEVERT", {"-5.5"}, ""},
        {"SETZORSTSTEPS", {"10001"}, ""},
    };
    for (const auto& c : cases) {
        if (c.line.empty()) {
            EXPECT_THROW(catalogue.line(c.name, c.arguments), PanelCatalogue::Rejected) << c.name;
        } else {
            EXPECT_EQ(catalogue.line(c.name, c.arguments), c.line) << c.name;
        }
    }
}

// What the page builds its controls from: ranges, readable names, and only
// the axes the model can drive.
TEST(PanelCatalogue, DescribesRangesNamesAndTheAxesTheModelHas) {
    const TempDir dir;
    const PanelCatalogue withFocus(lensModel(dir));
    const auto& entries = withFocus.entries();
    ASSERT_EQ(entries.at("KEYSTONEVERT").ranges.size(), 1u);
    EXPECT_EQ(entries.at("KEYSTONEVERT").ranges[0].lowest, -5.0);
    EXPECT_EQ(entries.at("KEYSTONEVERT").ranges[0].highest, 5.0);
    EXPECT_EQ(entries.at("BRIGHTNESS").ranges[0].highest, 100.0);
    EXPECT_EQ(entries.at("Z---").label, "zoom \u2212 coarse");
    EXPECT_EQ(entries.at("Z++").label, "zoom + medium");
    EXPECT_EQ(entries.at("SHON").label, "Shutter on");
    EXPECT_NE(withFocus.toJson().find("{\"name\":\"BRIGHTNESS\",\"label\":\"\",\"type\":"
                                      "\"integer\",\"min\":1,\"max\":1,\"daemon\":false,"
                                      "\"ranges\":[[0,100]]}"),
              std::string::npos);
    EXPECT_NE(withFocus.axesJson().find("\"focus\":{"), std::string::npos);
    EXPECT_NE(withFocus.axesJson().find("\"cancel\":\"ZOCALCANCEL\""), std::string::npos);

    // Without the focus steps there is no focus axis; without a reset no
    // calibration.
    const std::string path = TestModels::write(
        dir, "zoom.ccd",
        "projector ZOOMONLY\n    baudrate 9600\n    command AZ+ \"Z+\"\n    command AZ- \"Z-\"\n"
        "    command F+ \"F+\"\n");
    const PanelCatalogue zoomOnly(ProjectorDefinitionFile(path).getProjector("ZOOMONLY"));
    EXPECT_EQ(zoomOnly.axesJson(),
              "{\"zoom\":{\"abs\":\"ZOOM\",\"plus\":\"AZ+\",\"minus\":\"AZ-\","
              "\"start\":\"ZOCALSTART\",\"end\":\"ZOCALEND\",\"cancel\":\"ZOCALCANCEL\","
              "\"calibrate\":false}}");
    EXPECT_EQ(PanelCatalogue(nullptr).axesJson(), "{}");
}

TEST(PanelCatalogue, WithoutAModelOnlyTheDaemonsOwn) {
    const PanelCatalogue catalogue(nullptr);
    EXPECT_EQ(catalogue.line("MEMSAVE", {"1"}), "MEMSAVE 1");
    EXPECT_EQ(catalogue.line("AZ+", {}), "AZ+");
    EXPECT_THROW(catalogue.line("SHON", {}), PanelCatalogue::Rejected);
    for (const auto& [name, entry] : catalogue.entries()) {
        EXPECT_TRUE(entry.daemon) << name;
    }
}

TEST(FormData, DecodesTheFormEncoding) {
    const auto form =
        FormData::parse("name=FOCUS&args=100+200&label=a%26b%3Dc%C3%A9&empty=&name=X");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->get("name"), "FOCUS");
    EXPECT_EQ(form->get("args"), "100 200");
    EXPECT_EQ(form->get("label"), "a&b=c\xc3\xa9");
    EXPECT_TRUE(form->has("empty"));
    EXPECT_FALSE(form->has("absent"));
    for (const std::string bad : {"a=%", "a=%4", "a=%zz", "%=1"}) {
        EXPECT_FALSE(FormData::parse(bad)) << bad;
    }
    EXPECT_EQ(FormData::parse("line=%0A")->get("line"), "\n");
}

TEST(LoginThrottle, CountsEachSendersChecksFromTheirStart) {
    LoginThrottle throttle;
    const auto start = LoginThrottle::Clock::time_point{} + 1h;
    // Counted as they begin, before any answer.
    for (std::size_t i = 0; i < LoginThrottle::perSender; ++i) {
        ASSERT_TRUE(throttle.claim("10.0.0.1", start + i * 1s));
    }
    EXPECT_FALSE(throttle.claim("10.0.0.1", start + 10s));
    EXPECT_EQ(throttle.recent("10.0.0.1", start + 10s), LoginThrottle::perSender);

    // However many others failed, a fresh sender is checked; a right
    // password gives its check back.
    for (int sender = 2; sender < 40; ++sender) {
        for (std::size_t i = 0; i < LoginThrottle::perSender; ++i) {
            throttle.claim("10.0.0." + std::to_string(sender), start + 10s);
        }
    }
    EXPECT_TRUE(throttle.claim("10.0.1.1", start + 11s));
    throttle.release("10.0.1.1", start + 11s);
    EXPECT_EQ(throttle.recent("10.0.1.1", start + 11s), 0u);

    // The oldest check ages out after the window.
    EXPECT_FALSE(throttle.claim("10.0.0.1", start + LoginThrottle::window - 1s));
    EXPECT_TRUE(throttle.claim("10.0.0.1", start + LoginThrottle::window + 500ms));
    EXPECT_FALSE(throttle.claim("10.0.0.1", start + LoginThrottle::window + 500ms));
}

TEST(SessionStore, SessionsAreRandomAndEnd) {
    SessionStore store;
    const auto now = SessionStore::Clock::now();
    const std::string a = store.create(true, now);
    const std::string b = store.create(false, now);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    const auto sa = store.find(a, now);
    ASSERT_TRUE(sa);
    EXPECT_TRUE(sa->authenticated);
    EXPECT_NE(sa->token, store.find(b, now)->token);
    EXPECT_FALSE(store.find(b, now)->authenticated);
    EXPECT_FALSE(store.find("nonsense", now));
    store.remove(a);
    EXPECT_FALSE(store.find(a, now));
    // Idle too long.
    EXPECT_FALSE(store.find(b, now + SessionStore::idleLimit + 1s));

    // The least recently used session gives way to a new one.
    SessionStore full;
    const std::string oldest = full.create(true, now);
    std::string recent;
    for (std::size_t i = 1; i < SessionStore::maxSessions; ++i) {
        recent = full.create(true, now + i * 1ms);
    }
    ASSERT_TRUE(full.find(oldest, now + 1s));  // now the most recently used
    full.create(true, now + 2s);
    EXPECT_TRUE(full.find(oldest, now + 3s));
    EXPECT_TRUE(full.find(recent, now + 3s));
}

TEST(PasswordHash, SaltedHashesThatOnlyTheirPasswordMatches) {
    const std::string first = PasswordHash::make("stage left");
    const std::string second = PasswordHash::make("stage left");
    EXPECT_EQ(first.compare(0, 3, "$y$"), 0) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(PasswordHash::isValid(first));
    EXPECT_TRUE(PasswordHash::matches("stage left", first));
    EXPECT_TRUE(PasswordHash::matches("stage left", second));
    EXPECT_FALSE(PasswordHash::matches("stage left ", first));
    EXPECT_FALSE(PasswordHash::matches("", first));
    for (const std::string bad : {"", "secret", "$y$", "$6$x", "*"}) {
        EXPECT_FALSE(PasswordHash::isValid(bad)) << bad;
        EXPECT_FALSE(PasswordHash::matches(bad, bad)) << bad;
    }
}

// Counted in characters, whatever their bytes; only well-formed UTF-8.
TEST(SlotLabels, CountCharactersOfUtf8) {
    const TempDir dir;
    SlotLabels labels(dir.file("labels.cfg"));
    std::string german;
    for (int i = 0; i < 6; ++i) {
        german += "B\xc3\xbchne ";  // "Bühne ": 6 characters, 7 bytes
    }
    german += "li\xc3\xa4\xc3\xb6";  // 40 characters, 46 bytes
    std::string japanese;
    for (int i = 0; i < 15; ++i) {
        japanese += "\xe8\x88\x9e";  // 15 characters, 45 bytes
    }
    const std::string emoji = "\xf0\x9f\x8e\xad";
    labels.set(1, german);
    labels.set(2, japanese);
    labels.set(3, std::string(39, 'x') + emoji);
    EXPECT_EQ(labels.all().at(1), german);
    EXPECT_EQ(labels.all().at(2), japanese);
    EXPECT_THROW(labels.set(4, german + "x"), std::invalid_argument);
    EXPECT_THROW(labels.set(4, std::string(40, 'x') + emoji), std::invalid_argument);
    EXPECT_EQ(SlotLabels::characters(german), 40u);
    for (const std::string bad :
         {"\xbc", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe8\x88", "\xff"}) {
        EXPECT_FALSE(SlotLabels::characters(bad)) << bad;
        EXPECT_THROW(labels.set(5, bad), std::invalid_argument);
    }
    // Clearing removes every label, and only labels.
    labels.clear();
    EXPECT_TRUE(labels.all().empty());
    EXPECT_TRUE(SlotLabels(dir.file("labels.cfg")).all().empty());
}

TEST(SlotLabels, KeptInTheirFileAndCheckedFirst) {
    const TempDir dir;
    const std::string path = dir.file("labels.cfg");
    {
        SlotLabels labels(path);
        labels.set(3, "  Stage left ");
        labels.set(1, "Wide");
        labels.set(1, "");
        EXPECT_THROW(labels.set(2, "two\nlines"), std::invalid_argument);
        EXPECT_THROW(labels.set(2, std::string(SlotLabels::maxLength + 1, 'x')),
                     std::invalid_argument);
    }
    EXPECT_EQ(TempDir::read(path), "slot.3 = Stage left\n\n");
    EXPECT_EQ(SlotLabels(path).all(), (std::map<int, std::string>{{3, "Stage left"}}));

    // A file that cannot be written leaves the labels as they were.
    dir.write("file", "");
    SlotLabels blocked(dir.file("file") + "/labels.cfg");
    EXPECT_THROW(blocked.set(1, "x"), std::runtime_error);
    EXPECT_TRUE(blocked.all().empty());
}

TEST(WebConfig, ListensOnLoopbackUnlessAPasswordIsSet) {
    const TempDir dir;
    const std::string daemon = dir.write("qel.cfg",
                                         "controlchannel = *:7790, 127.0.0.1:7791\n"
                                         "logfile = /tmp/x.log\nprojector = LENS\n"
                                         "abszoom.reducemax = 5%\n");
    const std::string hash = PasswordHash::make("pw");
    const auto load = [&](const std::string& lines) {
        return WebConfig::load(dir.write("web.cfg", "qelconfig = " + daemon + "\n" + lines), true);
    };
    const auto plain = load("");
    EXPECT_EQ(plain.listenAddress, "127.0.0.1");
    EXPECT_EQ(plain.listenPort, 8780);
    EXPECT_FALSE(plain.loginRequired());
    EXPECT_EQ(plain.controlHost, "127.0.0.1");
    EXPECT_EQ(plain.controlPort, 7790);
    EXPECT_EQ(plain.projector, "LENS");
    EXPECT_EQ(plain.zoomReduceMax, "5%");
    EXPECT_EQ(plain.focusReduceMax, "");
    EXPECT_EQ(plain.requestTimeout, 10);
    EXPECT_EQ(load("requesttimeout = 1\n").requestTimeout, 1);

    EXPECT_TRUE(load("passwordhash = " + hash + "\n").loginRequired());
    const auto open = load("listen = 127.0.0.2:9000\npasswordhash = " + hash + "\n");
    EXPECT_EQ(open.listenAddress, "127.0.0.2");
    EXPECT_TRUE(open.loginRequired());

    for (const std::string& bad : std::vector<std::string>{
             "listen = 127.0.0.2:9000\n", "listen = 0.0.0.0:8780\n", "passwordhash = secret\n",
             "listen = 127.0.0.1\n", "listen = 127.0.0.1:70000\n", "listen = board.local:80\n",
             "slots = 0\n", "slots = 8x\n", "requesttimeout = 0\n", "requesttimeout = 31\n",
             "requesttimeout = abc\n", "qelconfig = " + dir.file("absent.cfg") + "\n"}) {
        EXPECT_THROW(load(bad), std::runtime_error) << bad;
    }
    EXPECT_THROW(WebConfig::load(dir.file("none.cfg"), true), std::runtime_error);
}

}  // namespace
}  // namespace qel
