#include "PjlinkLineReader.h"

namespace qel {

void PjlinkLineReader::append(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (!current_.empty() || overlong_) {
                ready_.push_back(Line{std::move(current_), overlong_});
            }
            current_.clear();
            overlong_ = false;
        } else if (current_.size() < limit_) {
            current_ += c;
        } else {
            overlong_ = true;
        }
    }
}

PjlinkLineReader::Line PjlinkLineReader::take() {
    Line line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

}  // namespace qel
