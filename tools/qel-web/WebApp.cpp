#include "WebApp.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "CommandCatalogue.h"
#include "FleetPage.h"
#include "FormData.h"
#include "PanelPage.h"
#include "PasswordHash.h"
#include "Projector.h"
#include "StatusReply.h"

namespace qel {

namespace {

using Response = WebApp::Response;

Response json(int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

Response error(int status, const std::string& message) {
    return json(status, "{\"error\":" + StatusReply::jsonString(message) + "}");
}

std::string header(const WebApp::Request& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

std::string cookie(const WebApp::Request& request, const std::string& name) {
    const std::string all = header(request, "cookie");
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find(';', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string pair = all.substr(start, end - start);
        const auto first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

std::string setCookie(const std::string& id) {
    return std::string(WebApp::cookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string clearCookie() {
    return std::string(WebApp::cookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// The name part of a Host header: "127.0.0.1:8780", "localhost", "[::1]:80".
bool namesThisMachine(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        name = name.substr(0, name.find(']') + 1);
    } else {
        name = name.substr(0, name.find(':'));
    }
    for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

std::optional<FormData> form(const WebApp::Request& request) {
    return FormData::parse(request.body);
}

// Whether the daemon answers the command only once the lens has arrived.
bool waitsForTheLens(const std::string& line) {
    const auto info = CommandCatalogue::find(line.substr(0, line.find(' ')));
    return info && (info->performer == Performer::lens || info->id == CommandId::loadMemory ||
                    info->id == CommandId::lensReset);
}

// About how long a reset of each axis takes: its coarse steps (or the
// model's own reset command), each the line's pause and answer time.
std::string resetSeconds(const WebConfig& config, const std::shared_ptr<const Projector>& model) {
    if (!model) {
        return "{}";
    }
    const auto setting = [](const std::string& text, int fallback) {
        try {
            return text.empty() ? fallback : std::stoi(text);
        } catch (const std::logic_error&) {
            return fallback;
        }
    };
    const int perCommand = setting(config.serialDelay, model->line().delay) +
                           setting(config.serialTimeout, model->line().timeout);
    const auto axis = [&](Axis which, const std::string& steps) {
        const bool own = model->defines(CommandCatalogue::of(which, LensRole::reset));
        const long long count = own ? 1 : std::max(0, setting(steps, 50));
        return std::to_string((count * perCommand + 999) / 1000);
    };
    return "{\"zoom\":" + axis(Axis::zoom, config.zoomResetSteps) +
           ",\"focus\":" + axis(Axis::focus, config.focusResetSteps) + "}";
}

}  // namespace

WebApp::WebApp(WebConfig config, std::shared_ptr<const Projector> model, std::string modelProblem)
    : WebApp(std::move(config), model, std::move(modelProblem), std::make_shared<SessionStore>(),
             std::make_shared<LoginThrottle>()) {
    std::vector<FleetView::Projector> projectors;
    for (const auto& where : config_.fleet) {
        WebConfig own = config_;
        own.fleet.clear();
        own.fleetName = where.name;
        own.controlHost = where.host;
        own.controlPort = where.port;
        own.labelsFile = config_.labelsFile + "." + where.name;
        own.logFile.clear();  // on that daemon's machine
        members_.push_back(std::unique_ptr<WebApp>(
            new WebApp(std::move(own), model, modelProblem_, sessions_, throttle_)));
        projectors.push_back({where, &members_.back()->feed_});
    }
    if (!projectors.empty()) {
        fleet_ = std::make_unique<FleetView>(std::move(projectors));
    }
}

WebApp::WebApp(WebConfig config, std::shared_ptr<const Projector> model, std::string modelProblem,
               std::shared_ptr<SessionStore> sessions, std::shared_ptr<LoginThrottle> throttle)
    : config_(std::move(config)),
      modelName_(model ? model->name() : std::string()),
      modelProblem_(std::move(modelProblem)),
      catalogue_(model),
      resetSeconds_(resetSeconds(config_, model)),
      feed_(config_.controlHost, config_.controlPort),
      sessions_(std::move(sessions)),
      throttle_(std::move(throttle)) {
    try {
        labels_ = std::make_unique<SlotLabels>(config_.labelsFile);
    } catch (const std::exception& failure) {
        labelsProblem_ = failure.what();
    }
    try {
        commands_ = std::make_unique<DaemonClient>(config_.controlHost, config_.controlPort);
    } catch (const std::exception& failure) {
        commandsProblem_ = failure.what();
    }
}

WebApp::~WebApp() {
    stop();
}

void WebApp::stop() {
    // The fleet waits on the panels' feeds: it goes first.
    if (fleet_) {
        fleet_->stop();
    }
    for (const auto& one : members_) {
        one->stop();
    }
    feed_.stop();
    if (commands_) {
        commands_->stop();
    }
}

Response WebApp::handle(const Request& request) {
    auto promise = std::make_shared<std::promise<Response>>();
    auto answer = promise->get_future();
    handleLater(request, [promise](Response response) { promise->set_value(std::move(response)); });
    return answer.get();
}

std::optional<WebApp::Caller> WebApp::caller(const Request& request) {
    const std::string id = cookie(request, cookieName);
    if (id.empty()) {
        return std::nullopt;
    }
    const auto session = sessions_->find(id, SessionStore::Clock::now());
    if (!session || !session->authenticated) {
        return std::nullopt;
    }
    return Caller{id, *session};
}

std::optional<PanelFeed::Clock::time_point> WebApp::nextDue() const {
    auto due = feed_.nextDue();
    const auto earliest = [&due](std::optional<PanelFeed::Clock::time_point> other) {
        if (other && (!due || *other < *due)) {
            due = other;
        }
    };
    for (const auto& one : members_) {
        earliest(one->nextDue());
    }
    if (fleet_) {
        earliest(fleet_->nextDue());
    }
    return due;
}

void WebApp::expire(PanelFeed::Clock::time_point now) {
    feed_.expire(now);
    for (const auto& one : members_) {
        one->expire(now);
    }
    if (fleet_) {
        fleet_->expire(now);
    }
}

void WebApp::handleLater(const Request& request, Reply reply) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (fleet_ && request.path.compare(0, 3, "/p/") == 0) {
        member(request, reply);
        return;
    }
    if (fleet_ && ((request.path == "/api/fleet" && get) ||
                   (request.path == "/api/fleet/command" && post))) {
        Response refusal = answerAtOnce(request);
        if (refusal.status != 0) {
            reply(std::move(refusal));
        } else if (request.path == "/api/fleet") {
            fleetEvents(request, reply);
        } else {
            fleetCommand(request, reply);
        }
        return;
    }
    if ((request.path == "/api/events" && get) || (request.path == "/api/command" && post)) {
        Response refusal = answerAtOnce(request);
        if (refusal.status != 0) {
            reply(std::move(refusal));
        } else if (request.path == "/api/events") {
            events(request, reply);
        } else {
            command(request, reply);
        }
        return;
    }
    reply(answerAtOnce(request));
}

// Every answer but those that wait; status 0: a request that may wait and
// has passed every check.
Response WebApp::answerAtOnce(const Request& request) {
    if (request.bodyTooLarge) {
        return error(413, "the request body is larger than " + std::to_string(maxBody) + " bytes");
    }
    if (!config_.loginRequired() && !namesThisMachine(header(request, "host"))) {
        // Without a login only this machine's own names are served: a web
        // page elsewhere whose name was made to resolve to 127.0.0.1 (DNS
        // rebinding) must not drive the projector.
        return error(403, "this panel answers only to 127.0.0.1 or localhost");
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    const std::string& path = request.path;

    if (path == "/" || path == "/index.html") {
        return get ? page() : error(405, "GET only");
    }
    if (path == "/fleet") {
        if (!fleet_) {
            return error(404, "no fleet in qel-web's configuration");
        }
        return get ? fleetPage() : error(405, "GET only");
    }
    if (path == "/api/session") {
        return get ? session(request) : error(405, "GET only");
    }
    if (path == "/api/login") {
        return post ? login(request) : error(405, "POST only");
    }

    static const char* const reads[] = {"/api/status", "/api/panel", "/api/log", "/api/events",
                                        "/api/fleet"};
    static const char* const changes[] = {"/api/logout", "/api/command", "/api/label",
                                          "/api/fleet/command"};
    bool isRead = false;
    bool isChange = false;
    for (const char* known : reads) {
        isRead = isRead || path == known;
    }
    for (const char* known : changes) {
        isChange = isChange || path == known;
    }
    if ((!isRead && !isChange) || (!fleet_ && path.compare(0, 10, "/api/fleet") == 0)) {
        return error(404, "no such page");
    }
    if ((isRead && !get) || (isChange && !post)) {
        return error(405, isRead ? "GET only" : "POST only");
    }
    const auto who = caller(request);
    if (!who) {
        return error(401, "login required");
    }
    if (isChange && !SessionStore::sameText(header(request, tokenHeader), who->session.token)) {
        return error(403, "the request lacks this session's token");
    }
    if (path == "/api/status") {
        return status();
    }
    if (path == "/api/panel") {
        return panel();
    }
    if (path == "/api/log") {
        return log();
    }
    if (path == "/api/logout") {
        return logout(request, *who);
    }
    if (path == "/api/command" || path == "/api/events" || path == "/api/fleet" ||
        path == "/api/fleet/command") {
        Response later;
        later.status = 0;
        return later;
    }
    return label(request);
}

std::optional<std::size_t> WebApp::passwordCheckRank(const Request& request) {
    // A fleet projector's panel logs in under its own path, to the same sessions.
    const std::string& path = request.path;
    const bool login = path == "/api/login" ||
                       (fleet_ && path.compare(0, 3, "/p/") == 0 && path.size() > 10 &&
                        path.compare(path.size() - 10, 10, "/api/login") == 0);
    if (request.method != "POST" || !login || !config_.loginRequired()) {
        return std::nullopt;
    }
    return throttle_->recent(request.peer, LoginThrottle::Clock::now());
}

Response WebApp::page() const {
    Response response;
    response.contentType = "text/html; charset=utf-8";
    response.body = std::string(PanelPage::html());
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; script-src 'unsafe-inline'; "
                                  "style-src 'unsafe-inline'; img-src data:; connect-src 'self'; "
                                  "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    return response;
}

Response WebApp::session(const Request& request) {
    const auto who = caller(request);
    const bool required = config_.loginRequired();
    if (who) {
        return json(200, std::string("{\"login\":") + (required ? "true" : "false") +
                             ",\"authenticated\":true,\"token\":" +
                             StatusReply::jsonString(who->session.token) + "}");
    }
    if (required) {
        // No session before a login, so that strangers cannot crowd out
        // the sessions of those who logged in.
        return json(200, "{\"login\":true,\"authenticated\":false}");
    }
    const std::string id = sessions_->create(true, SessionStore::Clock::now());
    const auto created = sessions_->find(id, SessionStore::Clock::now());
    auto response = json(200, "{\"login\":false,\"authenticated\":true,\"token\":" +
                                  StatusReply::jsonString(created ? created->token : "") + "}");
    response.headers.emplace_back("Set-Cookie", setCookie(id));
    return response;
}

Response WebApp::login(const Request& request) {
    if (!config_.loginRequired()) {
        return session(request);
    }
    const auto now = LoginThrottle::Clock::now();
    if (!throttle_->claim(request.peer, now)) {
        return error(429, "too many wrong passwords: try again in a minute");
    }
    const auto fields = form(request);
    if (!fields || !PasswordHash::matches(fields->get("password"), config_.passwordHash)) {
        return error(401, "wrong password");
    }
    throttle_->release(request.peer, now);
    // A new identifier at every login: one known before it is worth nothing.
    const std::string old = cookie(request, cookieName);
    if (!old.empty()) {
        sessions_->remove(old);
    }
    const std::string id = sessions_->create(true, SessionStore::Clock::now());
    const auto created = sessions_->find(id, SessionStore::Clock::now());
    auto response = json(200, "{\"login\":true,\"authenticated\":true,\"token\":" +
                                  StatusReply::jsonString(created ? created->token : "") + "}");
    response.headers.emplace_back("Set-Cookie", setCookie(id));
    return response;
}

Response WebApp::logout(const Request&, const Caller& who) {
    sessions_->remove(who.id);
    auto response = json(200, "{}");
    response.headers.emplace_back("Set-Cookie", clearCookie());
    return response;
}

Response WebApp::status() const {
    std::string problem = commandsProblem_;
    if (commands_) {
        const auto outcome = commands_->query("STATUS", statusTimeout);
        if (outcome.kind == DaemonClient::Kind::reply) {
            std::string line = outcome.text;
            const auto reply = StatusReply::parse(line);
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            return json(200, "{\"answer\":true,\"line\":" + StatusReply::jsonString(line) +
                                 ",\"status\":" + (reply ? reply->toJson() : "null") + "}");
        }
        problem = outcome.text.empty() ? "no answer from the daemon" : outcome.text;
    }
    return json(200, "{\"answer\":false,\"error\":" + StatusReply::jsonString(problem) + "}");
}

Response WebApp::panel() const {
    std::string labels = "{";
    if (labels_) {
        bool first = true;
        for (const auto& [slot, text] : labels_->all()) {
            labels += (first ? "\"" : ",\"") + std::to_string(slot) +
                      "\":" + StatusReply::jsonString(text);
            first = false;
        }
    }
    labels += "}";
    return json(
        200, "{\"model\":" + StatusReply::jsonString(modelName_) +
                 ",\"projector\":" + StatusReply::jsonString(config_.projector) +
                 ",\"fleetName\":" + StatusReply::jsonString(config_.fleetName) +
                 ",\"modelProblem\":" + StatusReply::jsonString(modelProblem_) + ",\"control\":" +
                 StatusReply::jsonString(config_.controlHost + ":" +
                                         std::to_string(config_.controlPort)) +
                 ",\"login\":" + (config_.loginRequired() ? "true" : "false") + ",\"commands\":" +
                 catalogue_.toJson() + ",\"buttons\":" + catalogue_.buttonsJson() +
                 ",\"axes\":" + catalogue_.axesJson() + ",\"resetSeconds\":" + resetSeconds_ +
                 ",\"slots\":" + std::to_string(config_.slots) + ",\"labels\":" + labels +
                 ",\"labelsProblem\":" + StatusReply::jsonString(labelsProblem_) +
                 ",\"reduceMax\":{\"zoom\":" + StatusReply::jsonString(config_.zoomReduceMax) +
                 ",\"focus\":" + StatusReply::jsonString(config_.focusReduceMax) + "}}");
}

void WebApp::events(const Request& request, const Reply& reply) {
    std::uint64_t since = 0;
    const auto given = request.query.find("since");
    if (given != request.query.end()) {
        try {
            since = std::stoull(given->second);
        } catch (const std::logic_error&) {
            since = 0;  // the whole state at once
        }
    }
    feed_.wait(since, [reply](const std::string& body) { reply(json(200, body)); });
}

void WebApp::command(const Request& request, const Reply& reply) {
    const auto fields = form(request);
    if (!fields) {
        reply(error(400, "the request body is no form"));
        return;
    }
    std::string line;
    try {
        line = catalogue_.line(fields->get("name"), words(fields->get("args")));
    } catch (const PanelCatalogue::Rejected& rejected) {
        reply(error(400, rejected.what()));
        return;
    }
    if (!commands_) {
        reply(error(502, "cannot reach the daemon: " + commandsProblem_));
        return;
    }
    const auto timeout = waitsForTheLens(line) ? std::chrono::milliseconds(lensTimeout)
                                               : std::chrono::milliseconds(commandTimeout);
    const bool clearsLabels = line == "MEMCLEAR";
    commands_->callAsync(
        line, timeout, [this, reply, line, clearsLabels](const DaemonClient::Outcome& outcome) {
            std::string text = outcome.text;
            if (outcome.kind == DaemonClient::Kind::noAnswer) {
                text = "no answer from the daemon" + (text.empty() ? "" : " (" + text + ")");
            }
            std::string extra;
            if (clearsLabels && outcome.kind == DaemonClient::Kind::ok && labels_) {
                try {
                    labels_->clear();
                } catch (const std::exception& failure) {
                    extra = ",\"labels\":" + StatusReply::jsonString(failure.what());
                }
            }
            // What was last sent, a slot: changes the status line may not show.
            feed_.refresh();
            reply(json(200, "{\"sent\":" + StatusReply::jsonString(line) + ",\"outcome\":\"" +
                                DaemonClient::kindName(outcome.kind) +
                                "\",\"text\":" + StatusReply::jsonString(text) + extra + "}"));
        });
}

Response WebApp::label(const Request& request) {
    const auto fields = form(request);
    if (!fields) {
        return error(400, "the request body is no form");
    }
    if (!labels_) {
        return error(500, "slot labels unavailable: " + labelsProblem_);
    }
    const std::string slotText = fields->get("slot");
    int slot = 0;
    try {
        std::size_t used = 0;
        slot = std::stoi(slotText, &used);
        if (used != slotText.size()) {
            slot = 0;
        }
    } catch (const std::logic_error&) {
    }
    if (slot < 1 || slot > config_.slots) {
        return error(400, "no such slot: " + slotText);
    }
    try {
        labels_->set(slot, fields->get("label"));
    } catch (const std::invalid_argument& bad) {
        return error(400, bad.what());
    } catch (const std::exception& failure) {
        return error(500, failure.what());
    }
    return json(200, "{}");
}

Response WebApp::log() const {
    if (config_.logFile.empty()) {
        return json(200, "{\"lines\":[],\"error\":\"the daemon's log is on its own machine\"}");
    }
    std::ifstream in(config_.logFile, std::ios::binary);
    if (!in) {
        const std::string reason = std::strerror(errno);
        return json(200,
                    "{\"lines\":[],\"error\":" +
                        StatusReply::jsonString("cannot read " + config_.logFile + ": " + reason) +
                        "}");
    }
    std::string out = "{\"lines\":[";
    std::string line;
    for (std::size_t count = 0; count < logLines && std::getline(in, line); ++count) {
        if (line.size() > 1024) {
            line.resize(1024);
        }
        out += (count > 0 ? "," : "") + StatusReply::jsonString(line);
    }
    return json(200, out + "]}");
}

void WebApp::member(const Request& request, const Reply& reply) {
    // "/p/<n>" then the panel's own path.
    const std::string& path = request.path;
    std::size_t end = 3;
    std::size_t index = 0;
    while (end < path.size() && end < 7 && path[end] >= '0' && path[end] <= '9') {
        index = index * 10 + static_cast<std::size_t>(path[end] - '0');
        ++end;
    }
    if (end == 3 || path[3] == '0' || index > members_.size() ||
        (end < path.size() && path[end] != '/')) {
        reply(error(404, "no such projector in the fleet"));
        return;
    }
    if (end == path.size()) {
        Response moved = error(308, "the panel is at " + path + "/");
        moved.headers.emplace_back("Location", path + "/");
        reply(std::move(moved));
        return;
    }
    Request own = request;
    own.path = path.substr(end);
    members_[index - 1]->handleLater(own, reply);
}

Response WebApp::fleetPage() const {
    Response response = page();
    response.body = std::string(FleetPage::html());
    return response;
}

void WebApp::fleetEvents(const Request& request, const Reply& reply) {
    std::uint64_t since = 0;
    const auto given = request.query.find("since");
    if (given != request.query.end()) {
        try {
            since = std::stoull(given->second);
        } catch (const std::logic_error&) {
            since = 0;
        }
    }
    fleet_->wait(since, [reply](const std::string& body) { reply(json(200, body)); });
}

void WebApp::fleetCommand(const Request& request, const Reply& reply) {
    const auto fields = form(request);
    if (!fields) {
        reply(error(400, "the request body is no form"));
        return;
    }
    // Only what the fleet's bar offers; each daemon judges it by its model.
    const std::string name = fields->get("name");
    std::string line = name;
    if (name == "MEMLOAD") {
        const std::string slot = fields->get("slot");
        int number = 0;
        for (const char c : slot) {
            number = (c >= '0' && c <= '9' && number < 1000) ? number * 10 + (c - '0') : -1;
            if (number < 0) {
                break;
            }
        }
        if (slot.empty() || number < 1 || number > config_.slots) {
            reply(error(400, "no such slot: " + slot + " (1 to " + std::to_string(config_.slots) +
                                 ")"));
            return;
        }
        line += " " + std::to_string(number);
    } else if (name != "SHON" && name != "SHOFF" && name != "ON" && name != "OFF") {
        reply(error(400, "the fleet sends SHON, SHOFF, ON, OFF or MEMLOAD, not " + name));
        return;
    }
    // "all", or the 1-based numbers of the chosen projectors: "1,3".
    const std::string which = fields->get("projectors");
    std::vector<std::size_t> chosen;
    if (which == "all") {
        for (std::size_t i = 0; i < fleet_->size(); ++i) {
            chosen.push_back(i);
        }
    } else {
        std::vector<bool> taken(fleet_->size(), false);
        std::size_t start = 0;
        while (start <= which.size()) {
            auto comma = which.find(',', start);
            if (comma == std::string::npos) {
                comma = which.size();
            }
            const std::string number = which.substr(start, comma - start);
            std::size_t index = 0;
            bool good = !number.empty() && number.size() <= 4;
            for (const char c : number) {
                good = good && c >= '0' && c <= '9';
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (!good || index < 1 || index > fleet_->size()) {
                reply(error(400, "no such projector in the fleet: " + number));
                return;
            }
            if (!taken[index - 1]) {
                taken[index - 1] = true;
                chosen.push_back(index - 1);
            }
            start = comma + 1;
        }
    }
    const auto timeout = name == "MEMLOAD" ? std::chrono::milliseconds(lensTimeout)
                                           : std::chrono::milliseconds(commandTimeout);
    fleet_->command(chosen, line, timeout, [reply](const std::string& body) { reply(json(200, body)); });
}

}  // namespace qel
