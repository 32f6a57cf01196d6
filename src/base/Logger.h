#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>
#include <type_traits>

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

    // With echo, the bare text also goes to standard output, in the order of
    // the file's lines. A file that cannot be written is skipped silently;
    // the lines stay in memory.
    static void log(const std::string& text, bool echo = false);

    // Logs the text and shows it on the console behind a tag such as
    // "[CMDQ] ", tag and text in one write, so that no other thread's output
    // comes between them.
    static void echo(const std::string& tag, const std::string& text);

    // Runs the action, then logs the text with echo, the log's order held
    // from before the action: lines that other threads log meanwhile come
    // after this one, on the console too. So work can be handed on before
    // its report is written, yet never be reported first. The action must
    // not log.
    template <typename Action>
    static void echoAfter(const std::string& tag, const std::string& text, Action&& action) {
        echoAfter(
            tag, text, [](void* a) { (*static_cast<std::remove_reference_t<Action>*>(a))(); },
            static_cast<void*>(&action));
    }

    // Local time of day, "%H:%M:%S" and six digits of microseconds.
    static std::string timestamp();
    static std::string timestamp(const timeval& moment);

private:
    static void echoAfter(const std::string& tag, const std::string& text, void (*action)(void*),
                          void* context);
};

}  // namespace qel
