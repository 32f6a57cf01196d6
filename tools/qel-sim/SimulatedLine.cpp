#include "SimulatedLine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qel {

namespace {

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// What a symbolic link points to; empty when path is none.
std::string linkTarget(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}

}  // namespace

SimulatedLine::SimulatedLine(const std::string& link) : link_(link) {
    open();
}

void SimulatedLine::open() {
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master_.isValid()) {
        fail("cannot open a pseudo-terminal");
    }
    if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
        fail("cannot unlock the pseudo-terminal");
    }
    const char* name = ::ptsname(master_.get());
    if (name == nullptr) {
        fail("cannot name the pseudo-terminal");
    }
    devicePath_ = name;
    ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        fail("cannot make the pseudo-terminal non-blocking");
    }

    // O_NOCTTY: the line must never become this process's controlling
    // terminal, whose hang-up would end it.
    slave_.reset(::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_.isValid()) {
        fail("cannot open " + devicePath_);
    }
    termios raw{};
    if (::tcgetattr(slave_.get(), &raw) != 0) {
        fail("cannot read the attributes of " + devicePath_);
    }
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(slave_.get(), TCSANOW, &raw) != 0) {
        fail("cannot put " + devicePath_ + " into raw mode");
    }

    if (!link_.empty()) {
        makeLink();
    }
}

SimulatedLine::~SimulatedLine() {
    removeLink();
}

void SimulatedLine::removeLink() {
    // Another simulator may have taken the link over meanwhile.
    if (!link_.empty() && linkTarget(link_) == devicePath_) {
        ::unlink(link_.c_str());
    }
}

void SimulatedLine::unplug() {
    removeLink();
    slave_.reset();
    master_.reset();
}

void SimulatedLine::plugIn() {
    if (!isPlugged()) {
        open();
    }
}

void SimulatedLine::setStalled(bool stalled) {
    if (isPlugged() && ::tcflow(slave_.get(), stalled ? TCOOFF : TCOON) != 0) {
        fail("cannot " + std::string(stalled ? "stop" : "restart") + " the output of " +
             devicePath_);
    }
}

// Last in open(): a link is made only to a line that is ready.
void SimulatedLine::makeLink() {
    const std::string failure = "cannot link " + link_;
    if (::symlink(devicePath_.c_str(), link_.c_str()) == 0) {
        return;
    }
    if (errno != EEXIST) {
        fail(failure);
    }
    struct stat existing {};
    if (::lstat(link_.c_str(), &existing) != 0 || !S_ISLNK(existing.st_mode)) {
        fail(failure, EEXIST);
    }
    // A link left by a simulator that was killed: replaced in one step, so
    // the path never goes missing.
    const std::string fresh = link_ + ".qel-sim-" + std::to_string(::getpid());
    if (::symlink(devicePath_.c_str(), fresh.c_str()) != 0) {
        fail(failure);
    }
    if (::rename(fresh.c_str(), link_.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        fail(failure, error);
    }
}

}  // namespace qel
