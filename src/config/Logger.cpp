#include "Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "Console.h"
#include "Mutex.h"
#include "MutexLocker.h"
#include "UniqueFd.h"

namespace qel {

namespace {

struct LogState {
    Mutex mutex;
    std::string path GUARDED_BY(mutex);
    std::deque<std::string> lines GUARDED_BY(mutex);  // newest first
    UniqueFd file GUARDED_BY(mutex);                  // open on path while it can be
};

// The file is kept open and rewritten in place: no path lookup and no
// truncation to nothing on every line, which on a disk costs more than the
// rest of a command's way to the port. A file removed meanwhile is made anew.
void rewrite(LogState& s, const std::string& content) REQUIRES(s.mutex) {
    struct stat info {};
    if (s.file.isValid() && (fstat(s.file.get(), &info) != 0 || info.st_nlink == 0)) {
        s.file.reset();
    }
    if (!s.file.isValid()) {
        s.file.reset(::open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!s.file.isValid()) {
            return;
        }
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(s.file.get(), content.data() + done, content.size() - done,
                                   static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            s.file.reset();  // tried afresh with the next line
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ftruncate(s.file.get(), static_cast<off_t>(content.size())) != 0) {
        s.file.reset();
    }
}

LogState& state() {
    static LogState instance;
    return instance;
}

}  // namespace

void Logger::setFile(const std::string& path) {
    // Locked: at a restart, threads of the previous run may still be logging.
    LogState& s = state();
    MutexLocker lock(s.mutex);
    s.path = path;
    s.lines.clear();
    s.file.reset();
}

void Logger::log(const std::string& text, bool echo) {
    if (echo) {
        Console::line(text);
    }
    keep(text);
}

void Logger::echo(const std::string& tag, const std::string& text) {
    Console::line(tag + text);
    keep(text);
}

void Logger::keep(const std::string& text) {
    LogState& s = state();
    MutexLocker lock(s.mutex);
    s.lines.push_front(timestamp() + " " + text + "\n");
    if (s.lines.size() > keptLines) {
        s.lines.resize(keptLines);
    }
    if (s.path.empty()) {
        return;
    }
    std::string content;
    for (const auto& line : s.lines) {
        content += line;
    }
    rewrite(s, content);
}

std::string Logger::timestamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return timestamp(now);
}

std::string Logger::timestamp(const timeval& moment) {
    const time_t seconds = moment.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    char clock[10];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    char micros[16];
    std::snprintf(micros, sizeof micros, ".%06ld", static_cast<long>(moment.tv_usec));
    return std::string(clock) + micros;
}

}  // namespace qel
