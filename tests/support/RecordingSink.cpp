#include "RecordingSink.h"

#include <algorithm>
#include <thread>

#include "Command.h"

namespace qel::test {

RecordingSink::RecordingSink(const std::vector<std::string>& defined,
                             std::chrono::milliseconds pause)
    : defined_(defined.begin(), defined.end()), pause_(pause) {}

bool RecordingSink::defines(CommandId id) const {
    return defined_.count(CommandCatalogue::info(id).name) > 0;
}

bool RecordingSink::send(const Command& command) {
    if (defined_.count(command.name()) == 0) {
        return true;
    }
    return record(command.name(), command.text());
}

bool RecordingSink::sendRaw(const std::string& bytes) {
    return record(bytes, bytes);
}

bool RecordingSink::record(const std::string& name, const std::string& entry) {
    std::lock_guard<std::mutex> line(line_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attempts_[name];
        if (failing_ || offline_) {
            return false;
        }
        unread_.push_back(entry);
    }
    arrived_.notify_all();
    std::this_thread::sleep_for(pause_);
    return true;
}

bool RecordingSink::isOffline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offline_;
}

void RecordingSink::setDelay(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = milliseconds;
}

void RecordingSink::setFailing(bool failing) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = failing;
}

void RecordingSink::setOffline(bool offline) {
    std::lock_guard<std::mutex> lock(mutex_);
    offline_ = offline;
}

int RecordingSink::attempts(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = attempts_.find(name);
    return it == attempts_.end() ? 0 : it->second;
}

int RecordingSink::delay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delay_;
}

std::vector<std::string> RecordingSink::next(std::size_t count,
                                             std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, patience, [&] { return unread_.size() >= count; });
    const std::size_t taken = std::min(count, unread_.size());
    std::vector<std::string> entries(unread_.begin(), unread_.begin() + taken);
    unread_.erase(unread_.begin(), unread_.begin() + taken);
    return entries;
}

std::vector<std::string> RecordingSink::upTo(const std::string& entry,
                                             std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = [&] { return std::find(unread_.begin(), unread_.end(), entry); };
    arrived_.wait_for(lock, patience, [&] { return found() != unread_.end(); });
    const auto end = found();
    std::vector<std::string> entries(unread_.begin(), end);
    unread_.erase(unread_.begin(), end == unread_.end() ? end : end + 1);
    return entries;
}

std::vector<std::string> RecordingSink::rest(std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t seen = unread_.size(); quiet.count() > 0;) {
        arrived_.wait_for(lock, quiet, [&] { return unread_.size() > seen; });
        if (unread_.size() == seen) {
            break;
        }
        seen = unread_.size();
    }
    std::vector<std::string> entries(unread_.begin(), unread_.end());
    unread_.clear();
    return entries;
}

}  // namespace qel::test
