#include "Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Console.h"
#include "Mutex.h"
#include "MutexLocker.h"
#include "RetryOnInterrupt.h"
#include "UniqueFd.h"

namespace qel {

namespace {

// "HH:MM:SS.uuuuuu" and its end.
constexpr std::size_t stampLength = 15;

struct LogState {
    Mutex mutex;
    std::string path GUARDED_BY(mutex);
    // A ring of the kept lines; the strings keep their storage from line to
    // line, so that a steady log allocates nothing.
    std::array<std::string, Logger::keptLines> lines GUARDED_BY(mutex);
    std::size_t newest GUARDED_BY(mutex) = 0;
    std::size_t count GUARDED_BY(mutex) = 0;
    std::string content GUARDED_BY(mutex);  // the file's bytes, reused likewise
    UniqueFd file GUARDED_BY(mutex);        // open on path while it can be
    off_t size GUARDED_BY(mutex) = 0;       // what the file holds, as far as known
    // localtime_r for the last second seen.
    time_t clockSecond GUARDED_BY(mutex) = -1;
    char clock[10] GUARDED_BY(mutex) = {};
};

LogState& state() {
    static LogState instance;
    return instance;
}

void formatClock(time_t seconds, char (&clock)[10]) {
    tm local{};
    localtime_r(&seconds, &local);
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) != 8) {
        std::memcpy(clock, "??:??:??", sizeof "??:??:??");
    }
}

// The clock text, ".", and the microseconds as six digits.
void formatStamp(const char (&clock)[10], long micros, char (&out)[stampLength + 1]) {
    std::memcpy(out, clock, 8);
    out[8] = '.';
    for (std::size_t i = stampLength; i > 9; --i) {
        out[i - 1] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    out[stampLength] = '\0';
}

// The time of day with microseconds, into out; the local time of a second is
// worked out once for all its lines. True for the first line of a second.
bool stampNow(LogState& s, char (&out)[stampLength + 1]) REQUIRES(s.mutex) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const bool newSecond = now.tv_sec != s.clockSecond;
    if (newSecond) {
        s.clockSecond = now.tv_sec;
        formatClock(now.tv_sec, s.clock);
    }
    formatStamp(s.clock, static_cast<long>(now.tv_usec), out);
    return newSecond;
}

// The file is kept open and rewritten in place: no path lookup and no
// truncation to nothing on every line, which on a disk costs more than the
// rest of a command's way to the port. It is cut only when the new content
// is shorter than what it holds. Once a second (recheck) the file is looked
// at: one removed meanwhile is made anew, one that someone else lengthened
// is cut back.
void rewrite(LogState& s, bool recheck) REQUIRES(s.mutex) {
    struct stat info {};
    if (s.file.isValid() && recheck) {
        if (fstat(s.file.get(), &info) != 0 || info.st_nlink == 0) {
            s.file.reset();
        } else {
            s.size = info.st_size;
        }
    }
    if (!s.file.isValid()) {
        s.file.reset(::open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!s.file.isValid() || fstat(s.file.get(), &info) != 0) {
            s.file.reset();
            return;
        }
        s.size = info.st_size;
    }
    // Taken out for the call, which the lock analysis does not see inside.
    const int fd = s.file.get();
    const char* const data = s.content.data();
    const std::size_t size = s.content.size();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::pwrite(fd, data + done, size - done, static_cast<off_t>(done)); });
        if (n <= 0) {
            s.file.reset();  // tried afresh with the next line
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    const auto length = static_cast<off_t>(s.content.size());
    if (s.size > length && ftruncate(s.file.get(), length) != 0) {
        s.file.reset();
        return;
    }
    s.size = length;
}

// Into the kept lines, then the whole file rewritten.
void keepLocked(LogState& s, const std::string& text) REQUIRES(s.mutex) {
    char stamp[stampLength + 1];
    const bool newSecond = stampNow(s, stamp);
    // The newest line takes the place of the oldest once all are in use.
    s.newest = (s.newest + Logger::keptLines - 1) % Logger::keptLines;
    s.count = std::min(s.count + 1, Logger::keptLines);
    std::string& line = s.lines[s.newest];
    line.assign(stamp, stampLength);
    line += ' ';
    line += text;
    line += '\n';
    if (s.path.empty()) {
        return;
    }
    s.content.clear();
    for (std::size_t i = 0; i < s.count; ++i) {
        s.content += s.lines[(s.newest + i) % Logger::keptLines];
    }
    rewrite(s, newSecond);
}

}  // namespace

void Logger::setFile(const std::string& path) {
    // Locked: at a restart, threads of the previous run may still be logging.
    LogState& s = state();
    MutexLocker lock(s.mutex);
    s.path = path;
    s.count = 0;
    s.file.reset();
}

// The console lines are written under the log's lock too, so that the
// console shows the lines in the file's order; the console never blocks.
void Logger::log(const std::string& text, bool echo) {
    LogState& s = state();
    MutexLocker lock(s.mutex);
    Console::flushDeferred();
    if (echo) {
        Console::line(text);
    }
    keepLocked(s, text);
}

void Logger::echo(const std::string& tag, const std::string& text) {
    LogState& s = state();
    MutexLocker lock(s.mutex);
    Console::flushDeferred();
    Console::line(tag + text);
    keepLocked(s, text);
}

void Logger::echoAfter(const std::string& tag, const std::string& text, void (*action)(void*),
                       void* context) {
    LogState& s = state();
    MutexLocker lock(s.mutex);
    Console::flushDeferred();
    action(context);
    Console::line(tag + text);
    keepLocked(s, text);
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
    formatStamp(clock, static_cast<long>(moment.tv_usec), stamp);
    return stamp;
}

}  // namespace qel
