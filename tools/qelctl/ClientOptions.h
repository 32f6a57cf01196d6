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
    // How long an answer is waited for: most commands answer when their
    // bytes are written; moves, resets, MEMLOAD and calibration at their end,
    // as does a wait for the lens to be still.
    static constexpr std::chrono::milliseconds defaultTimeout{5000};
    static constexpr std::chrono::milliseconds defaultLongTimeout{60000};
    // The lease qelctl watch takes: a daemon that restarted and so forgot it
    // is told again within half of it.
    static constexpr int watchLeaseSeconds = 10;

    enum class Mode {
        command,  // a command line, its outcome waited for (or, with --no-wait, not)
        status,   // "status": the status line
        state,    // "state": the whole state
        watch,    // "watch": each status line pushed
    };

    static ClientOptions parse(const std::vector<std::string>& arguments);

    bool help() const { return help_; }
    bool version() const { return version_; }
    Mode mode() const { return mode_; }
    // After the command, if any, wait until the lens is still and print the
    // status.
    bool waitIdle() const { return waitIdle_; }
    // The status as a JSON object rather than the daemon's line; the state as
    // received rather than for people.
    bool json() const { return json_; }
    // Send the command untagged and wait for nothing.
    bool noWait() const { return noWait_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The time-out given, or the default of what is waited for.
    std::chrono::milliseconds timeout() const;
    // The time-out as written in messages: "5 s", "0.3 s".
    std::string timeoutText() const;

    // The command line to send: the words joined by single blanks, the
    // tool's own words "status" and "state" as "STATUS" and "STATE". Empty
    // when no command was given (--wait-idle alone).
    const std::string& line() const { return line_; }

private:
    // Reads the options, which the tool's own words may also be followed by.
    void readOptions(CommandLine& commandLine);
    // Raises UsageError for options that do not go together.
    ClientOptions& checked();

    bool help_ = false;
    bool version_ = false;
    bool waitIdle_ = false;
    bool json_ = false;
    bool noWait_ = false;
    bool intervalGiven_ = false;
    Mode mode_ = Mode::command;
    std::string host_ = "127.0.0.1";
    int port_ = defaultPort;
    std::chrono::milliseconds timeout_{0};  // 0: not given
    std::string line_;
};

}  // namespace qel
