#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "RetryOnInterrupt.h"

extern char** environ;

namespace qel::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    out_.reset(fds[0]);
    const UniqueFd writeEnd(fds[1]);
    spawn(argv, writeEnd.get());
    reader_ = std::thread([this] { readOutput(); });
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int standardOutput) {
    spawn(argv, standardOutput);
    ended_ = true;
}

void ChildProcess::spawn(const std::vector<std::string>& argv, int standardOutput) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ChildProcess::readOutput() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = retryOnInterrupt([&] { return read(out_.get(), buffer, sizeof buffer); });
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) {
        return status_;
    }
    int raw = 0;
    retryOnInterrupt([&] { return waitpid(pid_, &raw, 0); });
    reaped(raw);
    return status_;
}

bool ChildProcess::exited() {
    if (pid_ <= 0) {
        return true;
    }
    int raw = 0;
    const pid_t ended = retryOnInterrupt([&] { return waitpid(pid_, &raw, WNOHANG); });
    if (ended != pid_) {
        return false;
    }
    reaped(raw);
    return true;
}

void ChildProcess::reaped(int raw) {
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The output ends when the last writer is gone (a grandchild may still hold it).
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 std::size_t occurrences) {
    const auto found = [&] {
        std::size_t count = 0;
        for (auto at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + text.size())) {
            if (++count == occurrences) {
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return found() || ended_; });
    return found();
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    const int status = child.wait();
    return {status, child.output()};
}

}  // namespace qel::test
