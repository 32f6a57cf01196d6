#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

namespace qel {

// The process-wide log. The file always holds the newest lines, newest
// first, and is rewritten whole on every call, so that a reader finds the
// latest events at the top. Callable from every thread.
class Logger {
public:
    static constexpr std::size_t keptLines = 50;

    // Starts a new log: forgets the kept lines; the file is not touched until
    // the next log call.
    static void setFile(const std::string& path);

    // With echo, the bare text also goes to standard output. A file that
    // cannot be written is skipped silently; the lines stay in memory.
    static void log(const std::string& text, bool echo = false);

    // Logs the text and shows it on the console behind a tag such as
    // "[CMDQ] ", tag and text in one write, so that no other thread's output
    // comes between them.
    static void echo(const std::string& tag, const std::string& text);

    // Local time of day, "%H:%M:%S" and six digits of microseconds.
    static std::string timestamp();
    static std::string timestamp(const timeval& moment);

private:
    // Into the kept lines, then the whole file rewritten.
    static void keep(const std::string& text);
};

}  // namespace qel
