#include "Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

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

namespace {

const char* const notRegular = ": not a regular file";
const char* const aLink = ": a symbolic link, not followed";

}  // namespace

void Logger::checkFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0) {
        return;  // made at the first line, or skipped while it cannot be
    }
    if (S_ISLNK(info.st_mode)) {
        throw std::runtime_error("[log] " + path + aLink);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("[log] " + path + notRegular);
    }
}

void Logger::setFile(const std::string& path) {
    checkFile(path);
    // Locked: at a restart, threads of the previous run may still be logging.
    MutexLocker fileLock(fileMutex_);
    MutexLocker ringLock(ringMutex_);
    if (path == path_ && !path.empty()) {
        return;  // the same log goes on
    }
    path_ = path;
    refused_.clear();
    count_ = 0;
    file_.reset();
    written_ = added_;
    placesWritten_ = filled_;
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

Logger::Line& Logger::insert(std::uint64_t number) {
    char stamp[stampLength + 1];
    recheck_ = stampNow(stamp) || recheck_;
    // The newest line takes the place of the oldest once all are in use.
    newest_ = (newest_ + keptLines - 1) % keptLines;
    count_ = std::min(count_ + 1, keptLines);
    Line& line = lines_[newest_];
    line.number = number;
    line.written = true;
    line.text.assign(stamp, stampLength);
    line.text += ' ';
    return line;
}

// The console lines are written in the log's order too, so that the console
// shows the lines in the file's order; the console never blocks.
void Logger::show(std::uint64_t number, std::string text) {
    if (text.empty()) {
        return;
    }
    if (held_.empty()) {
        Console::write(text);
    } else {
        held_.push_back(HeldOutput{number, true, std::move(text)});
    }
}

std::uint64_t Logger::add(const std::string& tag, const std::string& text, bool echo) {
    MutexLocker lock(ringMutex_);
    // This thread's held-back console line comes before its line.
    std::string output = Console::takeDeferred();
    if (echo) {
        output += tag + text + "\n";
    }
    const std::uint64_t number = ++added_;
    show(number, std::move(output));
    Line& line = insert(number);
    line.text += text;
    line.text += '\n';
    return number;
}

void Logger::refuse(const std::string& tag, const std::string& text) {
    {
        MutexLocker lock(ringMutex_);
        const auto now = Clock::now();
        if (now - refusalSecond_ >= std::chrono::seconds(1)) {
            refusalSecond_ = now;
            refusalsThisSecond_ = 0;
        }
        if (refusalsThisSecond_ >= refusalsPerSecond) {
            if (refusalsLeftOut_++ == 0) {
                refusalSummaryDue_ = now + refusalSummaryPeriod;
            }
            return;
        }
        ++refusalsThisSecond_;
    }
    echo(tag, text);
}

std::optional<Logger::Clock::time_point> Logger::refusalSummaryDue() {
    MutexLocker lock(ringMutex_);
    if (refusalsLeftOut_ == 0) {
        return std::nullopt;
    }
    return refusalSummaryDue_;
}

void Logger::summariseRefusals(bool evenIfNotDue) {
    std::uint64_t count;
    {
        MutexLocker lock(ringMutex_);
        if (refusalsLeftOut_ == 0 || (!evenIfNotDue && Clock::now() < refusalSummaryDue_)) {
            return;
        }
        count = refusalsLeftOut_;
        refusalsLeftOut_ = 0;
    }
    echo("[log] ", "- " + std::to_string(count) +
                       " more lines about refused input not logged (at most " +
                       std::to_string(refusalsPerSecond) + " a second)");
}

std::uint64_t Logger::reserve() {
    MutexLocker lock(ringMutex_);
    const std::uint64_t number = ++added_;
    insert(number).written = false;
    held_.push_back(HeldOutput{number, false, {}});
    return number;
}

std::uint64_t Logger::fill(std::uint64_t number, const std::string* tag, const std::string* text,
                           bool echo) {
    MutexLocker lock(ringMutex_);
    for (Line& line : lines_) {
        // Gone when fifty lines came meanwhile, or a new log began.
        if (line.number == number && !line.written) {
            if (text != nullptr) {
                line.text += *text;
                line.text += '\n';
                line.written = true;
            } else {
                line.number = 0;  // a place never written: a gap, never in the file
            }
            break;
        }
    }
    for (HeldOutput& held : held_) {
        if (held.number == number) {
            held.ready = true;
            held.text = Console::takeDeferred();
            if (text != nullptr && echo) {
                held.text += *tag + *text + "\n";
            }
            break;
        }
    }
    while (!held_.empty() && held_.front().ready) {
        if (!held_.front().text.empty()) {
            Console::write(held_.front().text);
        }
        held_.pop_front();
    }
    return ++filled_;
}

Logger::Place::~Place() {
    if (filled_ == 0) {
        filled_ = log_.fill(number_, nullptr, nullptr, false);  // never written: the place goes
    }
    log_.flush(number_, filled_);
}

void Logger::Place::write(const std::string& tag, const std::string& text, bool echo) {
    filled_ = log_.fill(number_, &tag, &text, echo);
}

thread_local bool Logger::noWait_ = false;

Logger::~Logger() {
    {
        MutexLocker lock(writerMutex_);
        ending_ = true;
    }
    handedOn_.notifyOne();
    writer_.join();
}

void Logger::flush(std::uint64_t number, std::uint64_t places) {
    if (!noWait_ || !handOff(number, places)) {
        flushNow(number, places);
    }
}

void Logger::startWriter() {
    MutexLocker lock(writerMutex_);
    if (!writerStarted_) {
        writer_.start("qel-log", [this] { writeHandedOff(); });
        writerStarted_ = true;
    }
}

bool Logger::handOff(std::uint64_t number, std::uint64_t places) {
    {
        MutexLocker lock(writerMutex_);
        if (!writerStarted_) {
            return false;  // written by the caller, as without NoWait
        }
        handedNumber_ = std::max(handedNumber_, number);
        handedPlaces_ = std::max(handedPlaces_, places);
        handedPending_ = true;
    }
    handedOn_.notifyOne();
    // A disk that answers keeps the rule that a line is in the file when
    // its call returns; one that has held the log's thread for longer than
    // the bound already is not waited for at all.
    MutexLocker lock(writerMutex_);
    const Clock::time_point deadline = (writing_ ? writeStarted_ : Clock::now()) + handOffWait;
    handedWritten_.waitUntil(writerMutex_, deadline, [&]() REQUIRES(writerMutex_) {
        return doneNumber_ >= number && donePlaces_ >= places;
    });
    return true;
}

void Logger::writeHandedOff() {
    for (;;) {
        std::uint64_t number;
        std::uint64_t places;
        {
            MutexLocker lock(writerMutex_);
            handedOn_.wait(writerMutex_,
                           [this]() REQUIRES(writerMutex_) { return handedPending_ || ending_; });
            if (!handedPending_) {
                return;
            }
            handedPending_ = false;
            number = handedNumber_;
            places = handedPlaces_;
            writing_ = true;
            writeStarted_ = Clock::now();
        }
        flushNow(number, places);
        {
            MutexLocker lock(writerMutex_);
            writing_ = false;
            doneNumber_ = std::max(doneNumber_, number);
            donePlaces_ = std::max(donePlaces_, places);
        }
        handedWritten_.notifyAll();
    }
}

void Logger::flushNow(std::uint64_t number, std::uint64_t places) {
    std::string refusal;
    {
        MutexLocker fileLock(fileMutex_);
        if (written_ >= number && placesWritten_ >= places) {
            return;  // a rewrite since took these lines along
        }
        refusal = rewriteAll();
    }
    if (!refusal.empty()) {
        Console::line(refusal);  // not under the file's lock: the console has one of its own
    }
}

std::string Logger::rewriteAll() {
    bool recheck;
    {
        MutexLocker ringLock(ringMutex_);
        content_.clear();
        if (!path_.empty()) {
            for (std::size_t i = 0; i < count_; ++i) {
                const Line& line = lines_[(newest_ + i) % keptLines];
                if (line.written) {
                    content_ += line.text;
                }
            }
        }
        recheck = recheck_;
        recheck_ = false;
        written_ = added_;
        placesWritten_ = filled_;
    }
    return path_.empty() ? std::string() : rewrite(recheck);
}

bool Logger::open(std::string& fault) {
    // Without blocking: a FIFO put at the path must not hold the daemon up
    // (it is refused below, or its open fails at once without a reader).
    // Not through a link: the daemon would write into whatever it names.
    file_.reset(::open(path_.c_str(),
                       O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat info {};
    if (!file_.isValid()) {
        if (errno == ELOOP) {
            fault = aLink;
        } else if (lstat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            fault = notRegular;
        }
        return false;
    }
    if (fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file_.reset();
        fault = notRegular;
        return false;
    }
    size_ = info.st_size;
    return true;
}

// The file is kept open and rewritten in place: no path lookup and no
// truncation to nothing on every line, which on a disk costs more than the
// rest of a command's way to the port. It is cut only when the new content
// is shorter than what it holds. Once a second (recheck) the file is looked
// at: one removed meanwhile is made anew, one that someone else lengthened
// is cut back. Something else put at the path (a FIFO, a device, a link) is
// not written, and said so once on the console; so is a write that fails.
std::string Logger::rewrite(bool recheck) {
    struct stat info {};
    if (file_.isValid() && recheck) {
        if (fstat(file_.get(), &info) != 0 || info.st_nlink == 0) {
            file_.reset();
        } else {
            size_ = info.st_size;
        }
    }
    if (!file_.isValid()) {
        std::string fault;
        if (!open(fault)) {
            if (fault.empty() || fault == refused_) {
                return {};
            }
            refused_ = fault;
            return "[log] " + path_ + fault + ": the log file is not written";
        }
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
            return writeFailed(n == 0 ? EIO : errno, done);
        }
        done += static_cast<std::size_t>(n);
    }
    const auto length = static_cast<off_t>(size);
    if (size_ > length && ftruncate(fd, length) != 0) {
        return writeFailed(errno, done);
    }
    size_ = length;
    refused_.clear();
    return {};
}

// A full disk fails a rewrite part of the way: the new lines written by then
// stand before the old content's rest, a line cut between them. The file is
// cut after the last whole line, so that it holds the newest lines only
// (cutting takes no space); every line stays in memory for the next try.
std::string Logger::writeFailed(int error, std::size_t done) {
    if (done > 0) {
        const std::size_t end = content_.rfind('\n', done - 1);
        const auto whole = static_cast<off_t>(end == std::string::npos ? 0 : end + 1);
        if (ftruncate(file_.get(), whole) == 0) {
            size_ = whole;
        }
    }
    file_.reset();  // tried afresh with the next line
    const std::string fault = std::string(": ") + std::strerror(error);
    if (fault == refused_) {
        return {};
    }
    refused_ = fault;
    return "[log] " + path_ + fault + ": the log file is not written";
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
