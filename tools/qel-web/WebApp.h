#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DaemonClient.h"
#include "FleetView.h"
#include "LoginThrottle.h"
#include "PanelCatalogue.h"
#include "PanelFeed.h"
#include "SessionStore.h"
#include "SlotLabels.h"
#include "WebConfig.h"

namespace qel {

class Projector;

// The panel's requests and their answers, apart from HTTP itself: the page,
// the session and login, the daemon's state pushed to the page and the
// commands with their outcomes (through the daemon's control channel), the
// slot labels and the daemon's log. Called from any number of threads at
// once.
class WebApp {
public:
    static constexpr const char* cookieName = "qelweb_session";
    static constexpr const char* tokenHeader = "x-qel-token";  // lower case
    static constexpr std::size_t maxBody = 4096;
    static constexpr std::size_t logLines = 50;
    // How long a status request waits for the daemon.
    static constexpr std::chrono::milliseconds statusTimeout{400};
    // How long a command's outcome is waited for: a lens command or a
    // memory load answers when the lens arrives, after a reset perhaps.
    static constexpr std::chrono::seconds commandTimeout{15};
    static constexpr std::chrono::seconds lensTimeout{180};

    struct Request {
        std::string method;
        std::string path;                            // without the query
        std::map<std::string, std::string> headers;  // names in lower case
        std::map<std::string, std::string> query;    // names in lower case
        std::string body;
        bool bodyTooLarge = false;
        std::string peer;  // the sender's address
    };

    struct Response {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    // The model is empty when none is configured or it could not be read;
    // modelProblem then says why, for the page.
    // With a fleet configured, each of its projectors gets a panel of its
    // own under /p/<n>/ (1-based), sharing the sessions, and /fleet shows
    // them together.
    WebApp(WebConfig config, std::shared_ptr<const Projector> model, std::string modelProblem);
    ~WebApp();  // stop()
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    using Reply = std::function<void(Response)>;

    // Answers through reply exactly once: at once on this thread, or later
    // on another (a command's outcome, the next state for the page).
    void handleLater(const Request& request, Reply reply);

    // handleLater, waited for.
    Response handle(const Request& request);

    // The page's waits: when the next one ends, and ending those due.
    std::optional<PanelFeed::Clock::time_point> nextDue() const;
    void expire(PanelFeed::Clock::time_point now);

    // Answers every request still waiting; those that come later at once.
    void stop();

    // For a request that checks a password (slow on purpose), the number of
    // checks its sender had lately: such requests are best taken one at a
    // time, those of senders with the fewest first, so that guesses from
    // elsewhere slow an operator's login down but never shut it out. None
    // for every other request.
    std::optional<std::size_t> passwordCheckRank(const Request& request);

    const WebConfig& config() const { return config_; }

private:
    struct Caller {
        std::string id;
        SessionStore::Session session;
    };

    // A fleet projector's panel, sharing the sessions of the one that makes it.
    WebApp(WebConfig config, std::shared_ptr<const Projector> model, std::string modelProblem,
           std::shared_ptr<SessionStore> sessions, std::shared_ptr<LoginThrottle> throttle);

    std::optional<Caller> caller(const Request& request);
    // /p/<n>/...: to that projector's panel.
    void member(const Request& request, const Reply& reply);
    Response fleetPage() const;
    void fleetEvents(const Request& request, const Reply& reply);
    void fleetCommand(const Request& request, const Reply& reply);
    Response answerAtOnce(const Request& request);
    Response page() const;
    Response session(const Request& request);
    Response login(const Request& request);
    Response logout(const Request& request, const Caller& caller);
    Response status() const;
    Response panel() const;
    void events(const Request& request, const Reply& reply);
    void command(const Request& request, const Reply& reply);
    Response label(const Request& request);
    Response log() const;

    const WebConfig config_;
    const std::string modelName_;
    const std::string modelProblem_;
    const PanelCatalogue catalogue_;
    const std::string resetSeconds_;  // {"zoom":N,"focus":N}: a reset's time, about
    PanelFeed feed_;
    std::unique_ptr<DaemonClient> commands_;
    std::string commandsProblem_;
    std::unique_ptr<SlotLabels> labels_;
    std::string labelsProblem_;
    std::shared_ptr<SessionStore> sessions_;
    std::shared_ptr<LoginThrottle> throttle_;
    std::vector<std::unique_ptr<WebApp>> members_;  // the fleet's panels
    std::unique_ptr<FleetView> fleet_;             // stopped before them
};

}  // namespace qel
