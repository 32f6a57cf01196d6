// qel-web: the control panel in the browser. Serves one page and speaks to
// the qel daemon only through its UDP control channel.

#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HttpServer.h"
#include "PasswordHash.h"
#include "Projector.h"
#include "ProjectorDefinitionFile.h"
#include "ToolVersion.h"
#include "WebApp.h"
#include "WebConfig.h"

namespace {

const char* const usage =
    "usage: qel-web [-c FILE]          serve the control panel\n"
    "       qel-web --hash-password    read a password, print its hash\n"
    "       qel-web --help | --version\n"
    "\n"
    "Serves the qel daemon's control panel over HTTP, by default on\n"
    "http://127.0.0.1:8780/. It reads the daemon's configuration to find its\n"
    "control channel, its definition file and model, and its log, and offers\n"
    "the commands the model defines and the daemon's own.\n"
    "\n"
    "  -c, --config FILE   qel-web's configuration (default @CONFIG@)\n"
    "  --hash-password     read a password from standard input (asked twice on\n"
    "                      a terminal) and print the line for \"passwordhash =\"\n"
    "  -h, --help          show this text\n"
    "  -V, --version       show the version\n"
    "\n"
    "Any listening address but 127.0.0.1 needs a password. Exit status: 0 after\n"
    "SIGINT or SIGTERM; 1 on an error; 2 on a usage error.\n";

std::string readPassword(const std::string& prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << prompt << std::flush;
    }
    std::string password;
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << std::endl;
    }
    if (!got) {
        throw std::runtime_error("no password on standard input");
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

int hashPassword() {
    const std::string password = readPassword("password: ");
    if (::isatty(STDIN_FILENO) == 1 && readPassword("again: ") != password) {
        std::cerr << "qel-web: the passwords differ" << std::endl;
        return 1;
    }
    if (password.empty()) {
        std::cerr << "qel-web: an empty password is no password" << std::endl;
        return 1;
    }
    std::cout << qel::PasswordHash::make(password) << std::endl;
    return std::cout ? 0 : 1;
}

// Every connection is a descriptor: room for as many as the server keeps,
// as far as the hard limit allows.
void raiseDescriptorLimit() {
    const rlim_t wanted = qel::HttpServer::maxConnections + 64;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

int serve(const std::string& configPath, bool named) {
    // Blocked before any thread starts, so that every thread inherits the
    // mask and only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    auto config = qel::WebConfig::load(configPath, named);
    std::shared_ptr<const qel::Projector> model;
    std::string problem;
    try {
        qel::ProjectorDefinitionFile file(config.definitionFile);
        model = file.getProjector(config.projector);
        if (!model) {
            problem = "no model \"" + config.projector + "\" in " + config.definitionFile +
                      ": the daemon runs in dumb mode";
        }
    } catch (const std::exception& failure) {
        problem = failure.what();
    }
    if (!problem.empty()) {
        std::cout << "qel-web: " << problem << std::endl;
    }
    const std::string address = config.listenAddress;
    qel::WebApp app(std::move(config), model, problem);
    qel::HttpServer server(app);
    std::cout << "qel-web: listening on http://" << address << ":" << server.port() << "/"
              << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << "qel-web: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath = qel::WebConfig::defaultConfigFile();
    bool named = false;
    bool hash = false;
    try {
        qel::CommandLine line(std::vector<std::string>(argv + 1, argv + argc));
        for (std::string option; !(option = line.nextOption()).empty();) {
            if (option == "-c" || option == "--config") {
                configPath = line.value();
                named = true;
            } else if (option == "--hash-password") {
                line.noValue();
                hash = true;
            } else if (option == "-h" || option == "--help") {
                std::string text = usage;
                text.replace(text.find("@CONFIG@"), 8, qel::WebConfig::defaultConfigFile());
                std::cout << text;
                return 0;
            } else if (option == "-V" || option == "--version") {
                std::cout << "qel-web " << qel::ToolVersion::version << std::endl;
                return 0;
            } else {
                throw qel::CommandLine::UsageError("unknown option " + option);
            }
        }
        if (!line.rest().empty()) {
            throw qel::CommandLine::UsageError("unexpected argument " + line.rest().front());
        }
    } catch (const qel::CommandLine::UsageError& wrong) {
        std::cerr << "qel-web: " << wrong.what() << "\n(qel-web --help shows the usage)"
                  << std::endl;
        return 2;
    }
    try {
        return hash ? hashPassword() : serve(configPath, named);
    } catch (const std::exception& failure) {
        std::cerr << "qel-web: " << failure.what() << std::endl;
        return 1;
    }
}
