// qel-sim: a simulated projector on a pseudo-terminal, for trying and
// testing qel without a projector.

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "SignalPipe.h"
#include "SimOptions.h"
#include "SimulatedLine.h"
#include "Simulator.h"
#include "ToolVersion.h"

namespace {

const char* const usage =
    "usage: qel-sim [-l PATH] [-r REPLY] [-d MS] [-t BYTE|none] [-g MS]\n"
    "       qel-sim --help | --version\n"
    "\n"
    "A simulated projector on a pseudo-terminal. The first line of output is the\n"
    "line's device path: give it to qel as \"serial.device\". Then every command\n"
    "that arrives is printed on a line of its own, in qel's escaped form and hex\n"
    "list:\n"
    "\n"
    "    received SHON\\x0d [53 48 4f 4e 0d]\n"
    "\n"
    "and, with a reply, answered (\"replied OK\\x0d [4f 4b 0d]\"). A command ends with\n"
    "the terminator byte or, when none comes, once the line has been quiet for the\n"
    "gap. The line is raw (nothing is echoed or translated) and qel-sim keeps it\n"
    "open, so qel may close and reopen the port at a restart. Runs until SIGINT,\n"
    "SIGTERM or SIGHUP.\n"
    "\n"
    "Line faults, for trying what qel does when its serial adapter fails:\n"
    "\n"
    "  SIGUSR1   unplug: the pseudo-terminal is closed (qel's port hangs up) and\n"
    "            the link removed (\"unplugged /dev/pts/3\"); the next SIGUSR1\n"
    "            plugs it in again: a new pseudo-terminal, the link moved to it\n"
    "            (\"plugged in /dev/pts/5\"), as a by-id link follows an adapter\n"
    "  SIGUSR2   stall: the line is no longer read and its output is held, as\n"
    "            by a stuck flow control, so qel's writes are not taken\n"
    "            (\"stalled /dev/pts/3\"); the next SIGUSR2 resumes it\n"
    "\n"
    "    kill -USR1 $(pidof qel-sim)\n"
    "\n"
    "  -l, --link PATH        also make PATH a symbolic link to the device (an\n"
    "                         existing link is replaced); removed at the end\n"
    "  -r, --reply TEXT       answer each command with TEXT; \\xhh stands for any\n"
    "                         byte ('OK\\x0d'); default: no answer\n"
    "  -d, --delay MS         answer MS milliseconds after the command ended\n"
    "                         (default 0)\n"
    "  -t, --terminator BYTE  the byte that ends a command, a character or \\xhh\n"
    "                         (default \\x0d, carriage return); none: only the gap\n"
    "  -g, --gap MS           the quiet time that ends a command (default 50)\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "\n"
    "qel reads a projector's answer only during its pause after a command and the\n"
    "read time-out (the model's \"delay\" and \"timeout\"); a later answer waits on\n"
    "the line and is read after the next command.\n"
    "\n"
    "Exit status: 0 ended by a signal; 1 error (pseudo-terminal, link, line);\n"
    "2 usage error. Errors go to standard error.\n";

}  // namespace

int main(int argc, char* argv[]) {
    qel::SimOptions options;
    try {
        options = qel::SimOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const qel::CommandLine::UsageError& error) {
        std::cerr << "qel-sim: " << error.what() << " (see qel-sim --help)" << std::endl;
        return 2;
    }
    if (options.help()) {
        std::cout << usage << std::flush;
        return 0;
    }
    if (options.version()) {
        std::cout << "qel-sim " << qel::ToolVersion::version << std::endl;
        return 0;
    }
    try {
        // Before the line exists, so that a signal can never end the process
        // with the link left behind.
        const qel::SignalPipe stop{SIGINT, SIGTERM, SIGHUP};
        qel::SignalPipe faults{SIGUSR1, SIGUSR2};
        // The output may be a pipe whose reader went away: the line is what
        // matters, so the simulator goes on without its report.
        std::signal(SIGPIPE, SIG_IGN);
        qel::SimulatedLine line(options.link());
        std::cout << line.devicePath() << std::endl;
        qel::Simulator(line, options, std::cout).run(stop.fd(), &faults);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "qel-sim: " << error.what() << std::endl;
        return 1;
    }
}
