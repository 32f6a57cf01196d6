#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace qel {

// Cuts a TCP byte stream into PJLink lines. A line ends at a carriage
// return; a line feed ends one too, so that CR LF and LF alone work, and
// the empty lines these leave are skipped. A line longer than the limit is
// kept to its first limit bytes and marked, and the rest of it up to its
// end is discarded, so the buffer never grows past the limit.
class PjlinkLineReader {
public:
    struct Line {
        std::string text;       // without its end
        bool overlong = false;  // cut at the limit
    };

    explicit PjlinkLineReader(std::size_t limit) : limit_(limit) {}

    // The limit for the lines not yet ended.
    void setLimit(std::size_t limit) { limit_ = limit; }

    void append(const char* data, std::size_t size);

    // The lines complete so far, oldest first.
    bool hasLine() const { return !ready_.empty(); }
    std::size_t readyLines() const { return ready_.size(); }
    Line take();

private:
    std::size_t limit_;
    std::string current_;
    bool overlong_ = false;
    std::deque<Line> ready_;
};

}  // namespace qel
