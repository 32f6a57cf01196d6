#include "Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Console.h"
#include "MutexLocker.h"
#include "RetryOnInterrupt.h"

namespace qel {

namespace {

void formatClock(time_t seconds, char (&clock)[10]) {
    tm local{};
    localtime_r(&seconds, &local);
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) != 8) {
        std::memcpy(clock, "??:??:??", sizeof "??:??:??");
    }
}

// The clock text, ".", and the microseconds as six digits.
template <std::size_t length>
void formatStamp(const char (&clock)[10], long micros, char (&out)[length + 1]) {
    std::memcpy(out, clock, 8);
    out[8] = '.';
    for (std::size_t i = length; i > 9; --i) {
        out[i - 1] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    out[length] = '\0';
}

}  // namespace

void Logger::setFile(const std::string& path) {
    // Locked: at a restart, threads of the previous run may still be logging.
    MutexLocker fileLock(fileMutex_);
    MutexLocker ringLock(ringMutex_);
    path_ = path;
    count_ = 0;
    file_.reset();
    written_ = added_;
}

bool Logger::stampNow(char (&out)[stampLength + 1]) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const bool newSecond = now.tv_sec != clockSecond_;
    if (newSecond) {
        clockSecond_ = now.tv_sec;
        formatClock(now.tv_sec, clock_);
    }
    formatStamp<stampLength>(clock_, static_cast<long>(now.tv_usec), out);
    return newSecond;
}

// The console lines are written in the log's order too, so that the console
// shows the lines in the file's order; the console never blocks.
std::uint64_t Logger::add(const std::string& tag, const std::string& text, bool echo) {
    MutexLocker lock(ringMutex_);
    Console::flushDeferred();
    if (echo) {
        Console::line(tag + text);
    }
    char stamp[stampLength + 1];
    recheck_ = stampNow(stamp) || recheck_;
    // The newest line takes the place of the oldest once all are in use.
    newest_ = (newest_ + keptLines - 1) % keptLines;
    count_ = std::min(count_ + 1, keptLines);
    std::string& line = lines_[newest_];
    line.assign(stamp, stampLength);
    line += ' ';
    line += text;
    line += '\n';
    return ++added_;
}

void Logger::flush(std::uint64_t number) {
    MutexLocker fileLock(fileMutex_);
    if (written_ >= number) {
        return;  // a rewrite since took this line along
    }
    bool recheck;
    {
        MutexLocker ringLock(ringMutex_);
        content_.clear();
        if (!path_.empty()) {
            for (std::size_t i = 0; i < count_; ++i) {
                content_ += lines_[(newest_ + i) % keptLines];
            }
        }
        recheck = recheck_;
        recheck_ = false;
        written_ = added_;
    }
    if (!path_.empty()) {
        rewrite(recheck);
    }
}

// The file is kept open and rewritten in place: no path lookup and no
// truncation to nothing on every line, which on a disk costs more than the
// rest of a command's way to the port. It is cut only when the new content
// is shorter than what it holds. Once a second (recheck) the file is looked
// at: one removed meanwhile is made anew, one that someone else lengthened
// is cut back.
void Logger::rewrite(bool recheck) {
    struct stat info {};
    if (file_.isValid() && recheck) {
        if (fstat(file_.get(), &info) != 0 || info.st_nlink == 0) {
            file_.reset();
        } else {
            size_ = info.st_size;
        }
    }
    if (!file_.isValid()) {
        file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!file_.isValid() || fstat(file_.get(), &info) != 0) {
            file_.reset();
            return;
        }
        size_ = info.st_size;
    }
    // Taken out for the call, which the lock analysis does not see inside.
    const int fd = file_.get();
    const char* const data = content_.data();
    const std::size_t size = content_.size();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::pwrite(fd, data + done, size - done, static_cast<off_t>(done)); });
        if (n <= 0) {
            file_.reset();  // tried afresh with the next line
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    const auto length = static_cast<off_t>(size);
    if (size_ > length && ftruncate(fd, length) != 0) {
        file_.reset();
        return;
    }
    size_ = length;
}

std::string Logger::timestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return timestamp(now);
}

std::string Logger::timestamp(const timeval& moment) {
    char clock[10];
    formatClock(moment.tv_sec, clock);
    char stamp[stampLength + 1];
    formatStamp<stampLength>(clock, static_cast<long>(moment.tv_usec), stamp);
    return stamp;
}

}  // namespace qel
