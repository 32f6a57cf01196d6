#include "Logger.h"

#include <time.h>

#include <cstdio>
#include <deque>
#include <fstream>

#include "Console.h"
#include "Mutex.h"
#include "MutexLocker.h"

namespace qel {

namespace {

struct LogState {
    Mutex mutex;
    std::string path GUARDED_BY(mutex);
    std::deque<std::string> lines GUARDED_BY(mutex);  // newest first
};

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
    std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
    for (const auto& line : s.lines) {
        out << line;
    }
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
