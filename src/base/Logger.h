#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"
#include "UniqueFd.h"

namespace qel {

// The daemon's log, owned by the application and handed to every part that
// reports. The file always holds the newest lines, newest first, and is
// rewritten whole, so that a reader finds the latest events at the top.
// Callable from every thread.
//
// A line takes its place in the log's order under a short lock that guards
// nothing but the kept lines; the file is rewritten afterwards, under a lock
// of its own that no other lock is held with, by whichever caller comes
// first with every line added by then. A call that logs returns once its
// line is in the file; a caller that holds a lock of its own writes through
// a Batch, whose lines reach the file after that lock is released, and one
// that hands work on before reporting it takes a Place first. So no disk
// write, however slow, happens while any other part of the daemon holds a
// lock, and no code of another part runs under the log's locks. A thread
// that must answer whatever the disk does (the control channel's) holds a
// NoWait: its lines reach the file through the log's own thread.
class Logger {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t keptLines = 50;
    // Lines about refused input logged a second at most, from every sender
    // and every part together, and how often the count of the others is.
    static constexpr int refusalsPerSecond = 5;
    static constexpr std::chrono::minutes refusalSummaryPeriod{1};

    // Lines that take their place in the log's order when they are written,
    // for a caller that holds a lock of its own (an axis, the port): they
    // reach the file when the batch ends. It is declared before that lock,
    // so that it ends after the lock's release.
    class Batch {
    public:
        explicit Batch(Logger& log) : log_(log) {}
        ~Batch() {
            if (last_ != 0) {
                log_.flush(last_, 0);
            }
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        void log(const std::string& text, bool echo = false) { last_ = log_.add("", text, echo); }
        void echo(const std::string& tag, const std::string& text) {
            last_ = log_.add(tag, text, true);
        }

    private:
        Logger& log_;
        std::uint64_t last_ = 0;
    };

    // A line's place in the log's order, taken (and stamped) when the place
    // is made, and its text written later: lines that other threads log
    // meanwhile come after it, on the console too. So work can be handed on
    // before its report is written, yet never be reported first. The line
    // is in the file when the place ends (on a NoWait thread, soon after).
    class Place {
    public:
        explicit Place(Logger& log) : log_(log), number_(log.reserve()) {}
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // Once; with echo the text also goes to the console, behind the tag.
        void write(const std::string& tag, const std::string& text, bool echo);

    private:
        Logger& log_;
        const std::uint64_t number_;
        std::uint64_t filled_ = 0;
    };

    // Held in a thread's body: while it lives, no log call of that thread
    // waits for the file longer than handOffWait, which a stalled or slow
    // disk may exceed by far; the lines are kept and shown at once as ever,
    // and the log's own thread writes them to the file (before startWriter,
    // the caller). Once a write has held the log's thread that long, the
    // calls wait for it no more until it ends.
    static constexpr std::chrono::milliseconds handOffWait{250};
    class NoWait {
    public:
        NoWait() { noWait_ = true; }
        ~NoWait() { noWait_ = false; }
        NoWait(const NoWait&) = delete;
        NoWait& operator=(const NoWait&) = delete;
    };

    // No file until setFile: the lines are kept in memory only.
    Logger() = default;
    // Once the lines handed to the log's thread are in the file.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Starts the log's thread ("qel-log") for the lines of NoWait threads,
    // once; it runs until the log ends. Raises std::system_error when it
    // cannot be created.
    void startWriter() EXCLUDES(writerMutex_);

    // Names the file; the file is not touched until the next line. The path
    // the log already has keeps the kept lines, so that a restart's log goes
    // on with the lines that tell why it restarted; another path starts a
    // new log. Raises checkFile's errors.
    void setFile(const std::string& path) EXCLUDES(fileMutex_, ringMutex_);

    // Raises std::runtime_error "[log] <path>: not a regular file" for a
    // path that names a FIFO, a device or a directory, and "[log] <path>: a
    // symbolic link, not followed" for a link: the log neither waits for a
    // FIFO's reader nor writes through a link into a file it was not given.
    // A path that names nothing yet is fine.
    static void checkFile(const std::string& path);

    // With echo, the bare text also goes to standard output, in the order of
    // the file's lines. A file that cannot be written (a full disk) is
    // said so once on the console, "[log] <path>: <error>: the log file is
    // not written"; the lines stay in memory and the next line tries it
    // again, so that the file gets them all once it can be written.
    void log(const std::string& text, bool echo = false) EXCLUDES(fileMutex_, ringMutex_) {
        flush(add("", text, echo), 0);
    }

    // Logs the text and shows it on the console behind a tag such as
    // "[CMDQ] ", tag and text in one write, so that no other thread's output
    // comes between them.
    void echo(const std::string& tag, const std::string& text) EXCLUDES(fileMutex_, ringMutex_) {
        flush(add(tag, text, true), 0);
    }

    // A line about input that is refused (a sender not allowed, an unknown
    // or malformed command, a datagram or command dropped), logged and
    // echoed as echo does while at most refusalsPerSecond such lines came in
    // the current second; the others are counted for summariseRefusals. So
    // no flood of refused input pushes the log's other lines out.
    void refuse(const std::string& tag, const std::string& text) EXCLUDES(fileMutex_, ringMutex_);

    // When the count of refusals not logged is due as a line; none while
    // nothing was left out, so that nobody need wake for it.
    std::optional<Clock::time_point> refusalSummaryDue() EXCLUDES(ringMutex_);

    // The line "- N more lines about refused input not logged ...", when it
    // is due or, with evenIfNotDue, whenever there is a count (at a stop).
    void summariseRefusals(bool evenIfNotDue) EXCLUDES(fileMutex_, ringMutex_);

    // Local time of day, "%H:%M:%S" and six digits of microseconds.
    static std::string timestamp();
    static std::string timestamp(const timeval& moment);

private:
    // "HH:MM:SS.uuuuuu" and its end.
    static constexpr std::size_t stampLength = 15;

    struct Line {
        std::uint64_t number = 0;
        bool written = true;  // false for a place whose text has not come yet
        std::string text;     // stamp, blank, text and line end; keeps its storage
    };

    // Console output behind a place not yet written, in the log's order.
    struct HeldOutput {
        std::uint64_t number;
        bool ready;
        std::string text;
    };

    // Into the kept lines, stamped, and onto the console; its number in
    // the log's order.
    std::uint64_t add(const std::string& tag, const std::string& text, bool echo)
        EXCLUDES(ringMutex_);
    // A place in the kept lines, stamped; its number.
    std::uint64_t reserve() EXCLUDES(ringMutex_);
    // The place's text (none: the place goes), and its console output with
    // what waited behind it; the count of written places, for the flush.
    std::uint64_t fill(std::uint64_t number, const std::string* tag, const std::string* text,
                       bool echo) EXCLUDES(ringMutex_);
    // A new line in the ring, stamped; the newest.
    Line& insert(std::uint64_t number) REQUIRES(ringMutex_);
    // The text onto the console now, or behind a place not yet written.
    void show(std::uint64_t number, std::string text) REQUIRES(ringMutex_);

    // The file rewritten with every line up to that number and every place
    // written up to that count; at once when another caller's rewrite took
    // them already, or on a NoWait thread, which hands them to the log's
    // thread. Never called with another lock held.
    void flush(std::uint64_t number, std::uint64_t places) EXCLUDES(fileMutex_, ringMutex_);
    void flushNow(std::uint64_t number, std::uint64_t places) EXCLUDES(fileMutex_, ringMutex_);
    // To the log's thread; false before it runs.
    bool handOff(std::uint64_t number, std::uint64_t places) EXCLUDES(writerMutex_);
    // The log's thread: writes what was handed to it until the log ends.
    void writeHandedOff() EXCLUDES(writerMutex_, fileMutex_, ringMutex_);
    // The kept lines into the file; rewrite's console line.
    std::string rewriteAll() REQUIRES(fileMutex_) EXCLUDES(ringMutex_);
    // A console line to show when the file was refused anew (not a regular
    // file, a link), shown by the caller once the lock is released.
    std::string rewrite(bool recheck) REQUIRES(fileMutex_);
    // After a write or cut that failed with the error, done bytes in: the
    // file cut after the newest whole line and closed; the console line the
    // first failure of its kind gets.
    std::string writeFailed(int error, std::size_t done) REQUIRES(fileMutex_);
    // Opens the path for the rewrites; a refusal's reason in fault.
    bool open(std::string& fault) REQUIRES(fileMutex_);

    // The time of day with microseconds, into out; the local time of a
    // second is worked out once for all its lines. True for the first line
    // of a second.
    bool stampNow(char (&out)[stampLength + 1]) REQUIRES(ringMutex_);

    Mutex fileMutex_;  // taken before ringMutex_, when both are
    std::string path_ GUARDED_BY(fileMutex_);
    UniqueFd file_ GUARDED_BY(fileMutex_);              // open on the path while it can be
    off_t size_ GUARDED_BY(fileMutex_) = 0;             // what the file holds, as far as known
    std::string content_ GUARDED_BY(fileMutex_);        // the file's bytes; keeps its storage
    std::uint64_t written_ GUARDED_BY(fileMutex_) = 0;  // the newest line in the file
    std::uint64_t placesWritten_ GUARDED_BY(fileMutex_) = 0;  // places filled by then
    std::string refused_ GUARDED_BY(fileMutex_);  // why the path is not written, once said

    Mutex ringMutex_;
    // A ring of the kept lines; the strings keep their storage from line to
    // line, so that a steady log allocates nothing.
    std::array<Line, keptLines> lines_ GUARDED_BY(ringMutex_);
    std::size_t newest_ GUARDED_BY(ringMutex_) = 0;
    std::size_t count_ GUARDED_BY(ringMutex_) = 0;
    std::uint64_t added_ GUARDED_BY(ringMutex_) = 0;   // the newest line's number
    std::uint64_t filled_ GUARDED_BY(ringMutex_) = 0;  // places written so far
    std::deque<HeldOutput> held_ GUARDED_BY(ringMutex_);
    // A line of a new second came: the next rewrite looks at the file.
    bool recheck_ GUARDED_BY(ringMutex_) = false;
    // localtime_r for the last second seen.
    time_t clockSecond_ GUARDED_BY(ringMutex_) = -1;
    char clock_[10] GUARDED_BY(ringMutex_) = {};
    // The refusals of the current second, and those left out since the last count.
    Clock::time_point refusalSecond_ GUARDED_BY(ringMutex_){};
    int refusalsThisSecond_ GUARDED_BY(ringMutex_) = 0;
    std::uint64_t refusalsLeftOut_ GUARDED_BY(ringMutex_) = 0;
    Clock::time_point refusalSummaryDue_ GUARDED_BY(ringMutex_){};

    static thread_local bool noWait_;
    // What NoWait threads handed on and the log's thread has not yet taken.
    Mutex writerMutex_;  // never held with another lock
    ConditionVariable handedOn_;
    std::uint64_t handedNumber_ GUARDED_BY(writerMutex_) = 0;
    std::uint64_t handedPlaces_ GUARDED_BY(writerMutex_) = 0;
    bool handedPending_ GUARDED_BY(writerMutex_) = false;
    // What the log's thread has written, and whether it is in a write now.
    ConditionVariable handedWritten_;
    std::uint64_t doneNumber_ GUARDED_BY(writerMutex_) = 0;
    std::uint64_t donePlaces_ GUARDED_BY(writerMutex_) = 0;
    bool writing_ GUARDED_BY(writerMutex_) = false;
    Clock::time_point writeStarted_ GUARDED_BY(writerMutex_){};
    bool writerStarted_ GUARDED_BY(writerMutex_) = false;
    bool ending_ GUARDED_BY(writerMutex_) = false;
    Thread writer_;  // last: its body uses the members above
};

}  // namespace qel
