#pragma once

#include <chrono>
#include <deque>
#include <ostream>
#include <string>

#include "CommandFramer.h"
#include "SimOptions.h"
#include "SimulatedLine.h"

namespace qel {

// The simulated projector: reports every command that arrives on the line,
// one flushed line each ("received SHON\x0d [53 48 4f 4e 0d]"), and answers
// it with the configured reply after the configured delay ("replied ...").
class Simulator {
public:
    Simulator(const SimulatedLine& line, const SimOptions& options, std::ostream& out);

    // Runs until stopFd becomes readable; bytes of an unfinished command are
    // then reported, unanswered. Raises std::runtime_error when the line
    // fails.
    void run(int stopFd);

private:
    using Clock = CommandFramer::Clock;

    void received(const std::string& command, Clock::time_point now);
    void answer();
    void report(const std::string& what, const std::string& bytes);

    const SimulatedLine& line_;
    const SimOptions& options_;
    std::ostream& out_;
    CommandFramer framer_;
    std::deque<Clock::time_point> answersDue_;
};

}  // namespace qel
