// qelctl: sends one command to the qel daemon over its control channel and,
// for "STATUS", prints the reply.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ClientOptions.h"
#include "CommandLine.h"
#include "ControlClient.h"
#include "StatusReply.h"
#include "ToolVersion.h"

namespace {

const char* const usage =
    "usage: qelctl [-c HOST:PORT] COMMAND [ARG...]     send one command\n"
    "       qelctl [-c HOST:PORT] [-t MS] [--json] status\n"
    "       qelctl [-c HOST:PORT] [-t MS] [--json] --wait-idle [COMMAND [ARG...]]\n"
    "       qelctl [-c HOST:PORT] [-t MS] [-i MS] [--json] watch\n"
    "       qelctl --help | --version\n"
    "\n"
    "Sends one command line to the qel daemon in one UDP datagram: the words\n"
    "joined by single blanks (qelctl FOCUS 100, qelctl MEMLOAD 3, qelctl SHON).\n"
    "The daemon's command names are case-sensitive and go exactly as typed; only\n"
    "the word \"status\" is qelctl's own and is sent as \"STATUS\". The daemon answers\n"
    "nothing but STATUS, so other commands are sent and not confirmed.\n"
    "\n"
    "  status, STATUS         ask for the status line and print it; STATUS is sent\n"
    "                         again every 500 ms until a reply comes\n"
    "  -w, --wait-idle        send COMMAND, if given, then (100 ms later, time for\n"
    "                         the daemon to start it) ask STATUS every 100 ms until\n"
    "                         the reply begins with \"IDLE;\" and no lens axis has a\n"
    "                         pending target (\">\"); print that reply. The reply\n"
    "                         does not show commands still waiting in the daemon's\n"
    "                         queue behind a long one.\n"
    "  watch                  ask STATUS every interval and print a line with the\n"
    "                         local time each time the reply changes (or stops\n"
    "                         coming), until interrupted\n"
    "  -i, --interval MS      how often watch asks (default 250, at least 10)\n"
    "  -j, --json             print the status as one JSON object (busy, axes,\n"
    "                         flags; see qelctl(1)); with watch one object a line,\n"
    "                         with the time in \"time\"\n"
    "  -c, --connect HOST:PORT  the daemon's control channel: an IPv4 address or a\n"
    "                         host name, and a port (default 127.0.0.1:7781)\n"
    "  -t, --timeout MS       how long to wait: for the status reply (default 2000),\n"
    "                         with --wait-idle for the idle state (default 60000),\n"
    "                         with watch for each reply (default 2000)\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 sent (and answered, or idle); 1 no reply, not idle in time, or\n"
    "the daemon could not be reached; 2 usage error. Errors go to standard error.\n";

using Clock = std::chrono::steady_clock;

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

// One line of watch: the reply, or what happened instead of one.
std::string watchLine(const qel::ClientOptions& options, const std::string& time,
                      const std::optional<std::string>& reply, const std::string& failure) {
    if (!options.json()) {
        return time + " " + (reply ? withoutLineFeed(*reply) : failure);
    }
    const std::string head = "{\"time\":" + qel::StatusReply::jsonString(time) + ",";
    if (!reply) {
        return head + "\"error\":" + qel::StatusReply::jsonString(failure) + "}";
    }
    if (const auto status = qel::StatusReply::parse(*reply)) {
        return head + status->toJson().substr(1);
    }
    return head + "\"error\":" +
           qel::StatusReply::jsonString("not a status reply: " + withoutLineFeed(*reply)) + "}";
}

// Runs until the process is interrupted, or until standard output fails.
int watch(const qel::ClientOptions& options, const qel::ControlClient& client) {
    std::optional<std::string> lastReply;
    std::string lastFailure;
    bool first = true;
    auto next = Clock::now();
    for (;;) {
        std::string error;
        auto reply = client.ask("STATUS", Clock::now() + options.timeout(), error);
        std::string failure;
        if (!reply) {
            failure = "no reply from " + client.endpoint() + " within " +
                      std::to_string(options.timeout().count()) + " ms";
            if (!error.empty()) {
                failure += " (" + error + ")";
            }
        }
        if (first || reply != lastReply || failure != lastFailure) {
            std::cout << watchLine(options, localTime(), reply, failure) << std::endl;
            if (!std::cout) {
                return 1;
            }
            first = false;
            lastReply = std::move(reply);
            lastFailure = std::move(failure);
        }
        next = std::max(next + options.interval(), Clock::now());
        std::this_thread::sleep_until(next);
    }
}

int run(const qel::ClientOptions& options) {
    const qel::ControlClient client(options.host(), options.port());
    if (options.watch()) {
        return watch(options, client);
    }
    const auto timeout = std::to_string(options.timeout().count()) + " ms";
    qel::ControlClient::Outcome outcome;
    if (options.waitIdle()) {
        if (!options.line().empty() && !options.asksStatus()) {
            client.send(options.line());
            // The daemon answers STATUS at once but runs the command from its
            // queue: asked too early, it would still report the lens as it was.
            std::this_thread::sleep_for(qel::ControlClient::pollInterval);
        }
        outcome = client.poll("STATUS", qel::ControlClient::isIdle, options.timeout());
    } else if (options.asksStatus()) {
        outcome = client.poll(
            options.line(), [](const std::string&) { return true; }, options.timeout());
    } else {
        client.send(options.line());
        return 0;
    }

    if (outcome.accepted) {
        std::string reply = withoutLineFeed(*outcome.lastReply);
        if (options.json()) {
            const auto status = qel::StatusReply::parse(reply);
            if (!status) {
                std::cerr << "qelctl: not a status reply: " << reply << std::endl;
                return 1;
            }
            reply = status->toJson();
        }
        std::cout << reply << '\n' << std::flush;
        return std::cout ? 0 : 1;
    }
    std::string message;
    if (outcome.lastReply) {
        std::string last = *outcome.lastReply;
        if (!last.empty() && last.back() == '\n') {
            last.pop_back();
        }
        message = "not idle within " + timeout + "; last reply: " + last;
    } else {
        message = "no reply from " + client.endpoint() + " within " + timeout;
        if (!outcome.lastError.empty()) {
            message += " (" + outcome.lastError + ")";
        }
    }
    std::cerr << "qelctl: " << message << std::endl;
    return 1;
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
