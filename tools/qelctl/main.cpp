// qelctl: sends one command to the qel daemon over its control channel and
// tells what became of it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClientOptions.h"
#include "CommandLine.h"
#include "DaemonClient.h"
#include "StateView.h"
#include "StatusReply.h"
#include "ToolVersion.h"

namespace {

const char* const usage =
    "usage: qelctl [-c HOST:PORT] [-t SECONDS] [--no-wait] COMMAND [ARG...]\n"
    "       qelctl [-c HOST:PORT] [-t SECONDS] [--json] status\n"
    "       qelctl [-c HOST:PORT] [-t SECONDS] [--json] state\n"
    "       qelctl [-c HOST:PORT] [-t SECONDS] [--json] --wait-idle [COMMAND [ARG...]]\n"
    "       qelctl [-c HOST:PORT] [--json] watch\n"
    "       qelctl --help | --version\n"
    "\n"
    "Sends one command line to the qel daemon in one UDP datagram, the words\n"
    "joined by single blanks (qelctl FOCUS 100, qelctl MEMLOAD 3, qelctl SHON),\n"
    "and waits for its outcome: nothing is printed when it was carried out; when\n"
    "it was dropped, refused or failed the reason goes to standard error. The\n"
    "daemon's command names are case-sensitive and go exactly as typed; only the\n"
    "words \"status\", \"state\" and \"watch\" are qelctl's own.\n"
    "\n"
    "  status                 print the status line (STATUS)\n"
    "  state                  print the daemon's whole state (STATE), one item a\n"
    "                         line; with --json the JSON object as received\n"
    "  watch                  print a line with the local time each time the status\n"
    "                         changes, pushed by the daemon (WATCH, renewed), and\n"
    "                         one when the daemon stops answering, until interrupted\n"
    "  -n, --no-wait          send the command without waiting for its outcome\n"
    "  -w, --wait-idle        after the command, if any, wait until the lens is still\n"
    "                         (the status begins with \"IDLE;\" and no axis has a\n"
    "                         pending target) and print that status\n"
    "  -j, --json             print the status as one JSON object (busy, axes,\n"
    "                         flags; see qelctl(1)); with watch one object a line,\n"
    "                         with the time in \"time\"\n"
    "  -c, --connect HOST:PORT  the daemon's control channel: an IPv4 address or a\n"
    "                         host name, and a port (default 127.0.0.1:7781)\n"
    "  -t, --timeout SECONDS  how long to wait for the answer (0.5, or 500ms): by\n"
    "                         default 5; 60 for moves, resets, MEMLOAD, calibration\n"
    "                         and --wait-idle, which answer at their end\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 carried out (or answered); 1 no answer within the time-out, or\n"
    "not idle in time; 2 usage error; 3 dropped; 4 refused; 5 failed.\n";

using Clock = std::chrono::steady_clock;
using Kind = qel::DaemonClient::Kind;

// "2026-12-18 16:05:01.123", the local time.
std::string localTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

std::string withoutLineFeed(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string noAnswer(const qel::DaemonClient& client, const std::string& within,
                     const std::string& error) {
    return "no answer from " + client.endpoint() + " within " + within +
           (error.empty() ? "" : " (" + error + ")");
}

// The status line as printed: the daemon's, or its JSON object; nothing
// (and the reason on standard error) when --json finds no status line.
std::optional<std::string> statusText(const qel::ClientOptions& options, const std::string& reply) {
    const std::string line = withoutLineFeed(reply);
    if (!options.json()) {
        return line;
    }
    const auto status = qel::StatusReply::parse(line);
    if (!status) {
        std::cerr << "qelctl: not a status reply: " << line << std::endl;
        return std::nullopt;
    }
    return status->toJson();
}

int print(const std::string& text) {
    std::cout << text << '\n' << std::flush;
    return std::cout ? 0 : 1;
}

// The outcome's exit status; the reason on standard error.
int report(const qel::ClientOptions& options, const qel::DaemonClient& client,
           const qel::DaemonClient::Outcome& outcome) {
    struct Form {
        Kind kind;
        const char* word;
        int status;
    };
    static const Form forms[] = {
        {Kind::dropped, "dropped", 3}, {Kind::refused, "refused", 4}, {Kind::failed, "failed", 5}};
    switch (outcome.kind) {
        case Kind::ok:
            return 0;
        case Kind::reply:
            if (options.mode() == qel::ClientOptions::Mode::status) {
                const auto text = statusText(options, outcome.text);
                return text ? print(*text) : 1;
            }
            return print(withoutLineFeed(outcome.text));
        case Kind::noAnswer:
            std::cerr << "qelctl: " << noAnswer(client, options.timeoutText(), outcome.text)
                      << std::endl;
            return 1;
        default:
            break;
    }
    for (const Form& form : forms) {
        if (form.kind == outcome.kind) {
            std::cerr << "qelctl: " << form.word << ": " << outcome.text << std::endl;
            return form.status;
        }
    }
    return 1;
}

// Status lines and silences as they come from the client's thread, for the
// main thread to print.
class Mailbox {
public:
    struct Event {
        std::optional<std::string> line;  // nothing: the daemon stopped answering
    };

    void put(Event event) {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        ready_.notify_all();
    }

    // The next event, or nothing after the deadline.
    std::optional<Event> take(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !events_.empty(); })) {
            return std::nullopt;
        }
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

void followInto(qel::DaemonClient& client, Mailbox& mailbox) {
    client.follow([&mailbox](const std::string& line) { mailbox.put({line}); },
                  [&mailbox](bool answering) {
                      if (!answering) {
                          mailbox.put({std::nullopt});
                      }
                  },
                  qel::ClientOptions::watchLeaseSeconds);
}

// One line of watch: the status, or that none comes.
std::string watchLine(const qel::ClientOptions& options, const std::optional<std::string>& line,
                      const std::string& failure) {
    const std::string time = localTime();
    if (!options.json()) {
        return time + " " + (line ? withoutLineFeed(*line) : failure);
    }
    const std::string head = "{\"time\":" + qel::StatusReply::jsonString(time) + ",";
    if (!line) {
        return head + "\"error\":" + qel::StatusReply::jsonString(failure) + "}";
    }
    if (const auto status = qel::StatusReply::parse(*line)) {
        return head + status->toJson().substr(1);
    }
    return head + "\"error\":" +
           qel::StatusReply::jsonString("not a status reply: " + withoutLineFeed(*line)) + "}";
}

// Runs until the process is interrupted, or until standard output fails.
int watch(const qel::ClientOptions& options, qel::DaemonClient& client) {
    Mailbox mailbox;
    followInto(client, mailbox);
    const std::string failure = noAnswer(
        client, std::to_string(qel::DaemonClient::renewalTimeout.count() / 1000) + " s", "");
    bool first = true;
    std::optional<std::string> last;
    for (;;) {
        const auto event = mailbox.take(Clock::time_point::max());
        // A renewal brings the status again: only changes are printed.
        if (!first && event->line == last) {
            continue;
        }
        std::cout << watchLine(options, event->line, failure) << std::endl;
        if (!std::cout) {
            return 1;
        }
        first = false;
        last = event->line;
    }
}

bool idle(const std::string& line) {
    const auto status = qel::StatusReply::parse(line);
    if (!status || status->busy()) {
        return false;
    }
    for (const auto& axis : status->axes()) {
        if (axis.state == qel::StatusReply::Axis::State::Moving ||
            axis.state == qel::StatusReply::Axis::State::Resetting) {
            return false;
        }
    }
    return true;
}

// Follows the status until it shows the lens still, and prints it.
int waitIdle(const qel::ClientOptions& options, qel::DaemonClient& client,
             Clock::time_point deadline) {
    Mailbox mailbox;
    followInto(client, mailbox);
    std::optional<std::string> last;
    while (const auto event = mailbox.take(deadline)) {
        if (event->line) {
            last = event->line;
            if (idle(*last)) {
                client.stop();
                const auto text = statusText(options, *last);
                return text ? print(*text) : 1;
            }
        }
    }
    client.stop();
    std::cerr << "qelctl: "
              << (last ? "not idle within " + options.timeoutText() +
                             "; last status: " + withoutLineFeed(*last)
                       : noAnswer(client, options.timeoutText(), ""))
              << std::endl;
    return 1;
}

int run(const qel::ClientOptions& options) {
    qel::DaemonClient client(options.host(), options.port());
    const auto deadline = Clock::now() + options.timeout();
    using Mode = qel::ClientOptions::Mode;
    switch (options.mode()) {
        case Mode::watch:
            return watch(options, client);
        case Mode::state: {
            const auto state = client.stateText(options.timeout());
            if (!state) {
                std::cerr << "qelctl: " << noAnswer(client, options.timeoutText(), "") << std::endl;
                return 1;
            }
            if (options.json()) {
                return print(withoutLineFeed(*state));
            }
            const auto readable = qel::StateView::readable(*state);
            if (!readable) {
                std::cerr << "qelctl: not a state reply: " << withoutLineFeed(*state) << std::endl;
                return 1;
            }
            std::cout << *readable << std::flush;
            return std::cout ? 0 : 1;
        }
        case Mode::status:
            if (options.waitIdle()) {
                return waitIdle(options, client, deadline);
            }
            return report(options, client, client.query(options.line(), options.timeout()));
        case Mode::command:
            break;
    }
    if (options.noWait()) {
        client.send(options.line());
        return 0;
    }
    if (!options.line().empty()) {
        const auto outcome = client.call(options.line(), options.timeout());
        if (outcome.kind != Kind::ok || !options.waitIdle()) {
            return report(options, client, outcome);
        }
    }
    return waitIdle(options, client, deadline);
}

}  // namespace

int main(int argc, char* argv[]) {
    qel::ClientOptions options;
    try {
        options = qel::ClientOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const qel::CommandLine::UsageError& error) {
        std::cerr << "qelctl: " << error.what() << " (see qelctl --help)" << std::endl;
        return 2;
    }
    if (options.help()) {
        std::cout << usage << std::flush;
        return 0;
    }
    if (options.version()) {
        std::cout << "qelctl " << qel::ToolVersion::version << std::endl;
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "qelctl: " << error.what() << std::endl;
        return 1;
    }
}
