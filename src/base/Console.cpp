#include "Console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Mutex.h"
#include "MutexLocker.h"
#include "RetryOnInterrupt.h"
#include "UniqueFd.h"

namespace qel {

namespace {

// How lines reach whatever standard output is. It is looked at again on
// every call, since it may be redirected meanwhile (a test capturing it).
struct ConsoleState {
    Mutex mutex;
    bool known GUARDED_BY(mutex) = false;
    dev_t device GUARDED_BY(mutex) = 0;
    ino_t inode GUARDED_BY(mutex) = 0;
    mode_t type GUARDED_BY(mutex) = 0;
    // A pipe or terminal opened anew without blocking: setting O_NONBLOCK on
    // descriptor 1 itself would change it for every process sharing it (the
    // shell of a terminal).
    UniqueFd own GUARDED_BY(mutex);
    std::string pending GUARDED_BY(mutex);  // the rest of a line cut short
    unsigned long dropped GUARDED_BY(mutex) = 0;
    bool muted GUARDED_BY(mutex) = false;
};

ConsoleState& state() {
    static ConsoleState instance;
    return instance;
}

// This thread's held-back line: each thread has one, and only it reads it.
thread_local std::string deferred;

bool refresh(ConsoleState& s) REQUIRES(s.mutex) {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) {
        s.known = false;
        s.own.reset();
        return false;
    }
    const mode_t type = info.st_mode & S_IFMT;
    if (s.known && info.st_dev == s.device && info.st_ino == s.inode && type == s.type) {
        return true;
    }
    s.known = true;
    s.device = info.st_dev;
    s.inode = info.st_ino;
    s.type = type;
    s.own.reset();
    s.pending.clear();
    if (type == S_IFIFO || type == S_IFCHR) {
        // Fails for a pipe whose reader is gone: writing to it fails at once anyway.
        s.own.reset(::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    return true;
}

// One attempt, never waiting for the reader. The number of bytes taken, or
// -1 when none could be.
ssize_t attempt(ConsoleState& s, const char* data, std::size_t size) REQUIRES(s.mutex) {
    if (s.type == S_IFSOCK) {
        return retryOnInterrupt(
            [&] { return ::send(STDOUT_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
    }
    if (s.own.isValid()) {
        const int own = s.own.get();
        return retryOnInterrupt([&] { return ::write(own, data, size); });
    }
    if (s.type != S_IFREG) {
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
            return -1;
        }
    }
    return retryOnInterrupt([&] { return ::write(STDOUT_FILENO, data, size); });
}

// Whether the text went out or at least began to; the rest of a text begun
// is kept and goes out first next time, so that lines stay whole.
bool emit(ConsoleState& s, const std::string& text) REQUIRES(s.mutex) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = attempt(s, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (s.type != S_IFREG) {
            break;  // a short write means the reader is behind: no second try now
        }
    }
    if (done == 0 && !text.empty()) {
        return false;
    }
    s.pending = text.substr(done);
    return true;
}

}  // namespace

void Console::write(const std::string& text) {
    flushDeferred();
    ConsoleState& s = state();
    MutexLocker lock(s.mutex);
    if (s.muted || !refresh(s)) {
        return;
    }
    if (!s.pending.empty()) {
        const std::string rest = std::move(s.pending);
        s.pending.clear();
        if (!emit(s, rest) || !s.pending.empty()) {
            // The cut line is still not through: this one waits behind it.
            ++s.dropped;
            if (s.pending.empty()) {
                s.pending = rest;
            }
            return;
        }
    }
    if (s.dropped > 0) {
        const std::string note = "[console] " + std::to_string(s.dropped) +
                                 " lines dropped while the console was blocked\n";
        if (!emit(s, note)) {
            ++s.dropped;
            return;
        }
        s.dropped = 0;
        if (!s.pending.empty()) {
            s.dropped = 1;  // this line, behind the rest of the note
            return;
        }
    }
    if (!emit(s, text)) {
        ++s.dropped;
    }
}

void Console::line(const std::string& text) {
    write(text + "\n");
}

void Console::deferLine(const std::string& text) {
    flushDeferred();
    deferred = text;
    deferred += '\n';
}

void Console::flushDeferred() {
    if (!deferred.empty()) {
        std::string text;
        text.swap(deferred);  // empty before the write, which would flush it again
        write(text);
    }
}

std::string Console::takeDeferred() {
    std::string text;
    text.swap(deferred);
    return text;
}

void Console::setMuted(bool muted) {
    ConsoleState& s = state();
    MutexLocker lock(s.mutex);
    s.muted = muted;
}

}  // namespace qel
