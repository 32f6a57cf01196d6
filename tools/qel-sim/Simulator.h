#pragma once

#include <chrono>
#include <deque>
#include <ostream>
#include <string>

#include "CommandFramer.h"
#include "SignalPipe.h"
#include "SimOptions.h"
#include "SimulatedLine.h"

namespace qel {

// The simulated projector: reports every command that arrives on the line,
// one flushed line each ("received SHON\x0d [53 48 4f 4e 0d]"), and answers
// it with the configured reply after the configured delay ("replied ...").
// On request it fails as a real line does: unplugged, plugged in again or
// stalled, each reported on a line of its own ("unplugged /dev/pts/3").
class Simulator {
public:
    Simulator(SimulatedLine& line, const SimOptions& options, std::ostream& out);

    // Runs until stopFd becomes readable; bytes of an unfinished command are
    // then reported, unanswered. Each SIGUSR1 that faults has taken unplugs
    // the line or plugs it in again, each SIGUSR2 stalls or resumes it.
    // Raises std::runtime_error when the line fails.
    void run(int stopFd, SignalPipe* faults = nullptr);

private:
    using Clock = CommandFramer::Clock;

    void received(const std::string& command, Clock::time_point now);
    void fault(int signal);
    void flushUnfinished();
    void answer();
    void report(const std::string& what, const std::string& bytes);

    SimulatedLine& line_;
    const SimOptions& options_;
    std::ostream& out_;
    CommandFramer framer_;
    std::deque<Clock::time_point> answersDue_;
    bool stalled_ = false;
};

}  // namespace qel
