#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace autologin::perf {

namespace {

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

bool pin_thread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

Child::Child(const std::vector<std::string>& argv, int cpu, bool capture_stdout) {
    int in_pipe[2];
    int out_pipe[2] = {-1, -1};
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (capture_stdout)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child gets the default SIGPIPE action even though we ignore it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    // The child inherits this thread's CPU set, so pin, spawn, and restore.
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (cpu >= 0)
        pin_thread(cpu);
    spawned_at_ = Clock::now();
    const int result = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    sched_setaffinity(0, sizeof saved, &saved);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    ::close(in_pipe[0]);
    in_fd_ = in_pipe[1];
    if (capture_stdout) {
        ::close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    if (result != 0) {
        close_fd(in_fd_);
        close_fd(out_fd_);
        reaped_ = true;
        throw std::runtime_error("cannot start " + argv.at(0));
    }
}

Child::~Child() {
    close_fd(in_fd_);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    close_fd(out_fd_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (out_fd_ < 0)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return std::nullopt;
        pollfd entry{out_fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        if (n <= 0) {
            close_fd(out_fd_);
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> Child::wait_for(std::string_view prefix,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return std::nullopt;
        auto line = read_line(left);
        if (!line)
            return std::nullopt;
        if (line->starts_with(prefix))
            return line;
    }
}

bool Child::write_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    return in_fd_ >= 0 &&
           ::write(in_fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void Child::close_stdin() {
    close_fd(in_fd_);
}

void Child::signal(int number) {
    if (!reaped_)
        ::kill(pid_, number);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace autologin::perf
