// qelctl: sends one command to the qel daemon over its control channel and,
// for "STATUS", prints the reply.

#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ClientOptions.h"
#include "CommandLine.h"
#include "ControlClient.h"

namespace {

const char* const usage =
    "usage: qelctl [-c HOST:PORT] COMMAND [ARG...]     send one command\n"
    "       qelctl [-c HOST:PORT] [-t MS] status       print the status reply\n"
    "       qelctl [-c HOST:PORT] [-t MS] --wait-idle [COMMAND [ARG...]]\n"
    "       qelctl --help\n"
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
    "  -c, --connect HOST:PORT  the daemon's control channel: an IPv4 address or a\n"
    "                         host name, and a port (default 127.0.0.1:7781)\n"
    "  -t, --timeout MS       how long to wait: for the status reply (default 2000),\n"
    "                         with --wait-idle for the idle state (default 60000)\n"
    "  -h, --help             show this text\n"
    "\n"
    "Exit status: 0 sent (and answered, or idle); 1 no reply, not idle in time, or\n"
    "the daemon could not be reached; 2 usage error. Errors go to standard error.\n";

int run(const qel::ClientOptions& options) {
    const qel::ControlClient client(options.host(), options.port());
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
        std::string reply = *outcome.lastReply;
        if (reply.empty() || reply.back() != '\n') {
            reply += '\n';
        }
        std::cout << reply << std::flush;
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
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "qelctl: " << error.what() << std::endl;
        return 1;
    }
}
