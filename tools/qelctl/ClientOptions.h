#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qel {

class CommandLine;

// What qelctl was asked to do. parse raises CommandLine::UsageError.
class ClientOptions {
public:
    static constexpr int defaultPort = 7781;
    // The daemon cuts a datagram there; a longer command would arrive cut.
    static constexpr std::size_t maxLine = 2048;
    static constexpr std::chrono::milliseconds defaultReplyTimeout{2000};
    static constexpr std::chrono::milliseconds defaultIdleTimeout{60000};
    static constexpr std::chrono::milliseconds defaultWatchInterval{250};

    static ClientOptions parse(const std::vector<std::string>& arguments);

    bool help() const { return help_; }
    bool version() const { return version_; }
    bool waitIdle() const { return waitIdle_; }
    // The status as a JSON object rather than the daemon's line.
    bool json() const { return json_; }
    // Poll the status until interrupted and print each change.
    bool watch() const { return watch_; }
    std::chrono::milliseconds interval() const { return interval_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The time-out given, or the default of what is waited for.
    std::chrono::milliseconds timeout() const;

    // The command line to send: the words joined by single blanks, the
    // tool's own word "status" as "STATUS". Empty when no command was given.
    const std::string& line() const { return line_; }
    // Whether the line asks "STATUS", which the daemon answers.
    bool asksStatus() const;

private:
    // Reads the options, which the tool's own words "status" and "watch"
    // may also be followed by.
    void readOptions(CommandLine& commandLine);
    // Raises UsageError for options that do not go together.
    ClientOptions& checked();

    bool help_ = false;
    bool version_ = false;
    bool waitIdle_ = false;
    bool json_ = false;
    bool watch_ = false;
    std::chrono::milliseconds interval_ = defaultWatchInterval;
    bool intervalGiven_ = false;
    std::string host_ = "127.0.0.1";
    int port_ = defaultPort;
    int timeoutMs_ = 0;  // 0: not given
    std::string line_;
};

}  // namespace qel
