#include "tools/runner/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/runner/cpu_pin.h"

namespace autologin {

namespace {

using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;

std::runtime_error system_failure(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

milliseconds time_left(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

int decode_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Starts the program with `in` as its stdin and `out` (or /dev/null when -1) as its stdout,
// on `cpu` unless it is -1; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const ChildOptions& options) {
    const int cpu = options.cpu;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.discard_stderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    // The harness ignores SIGPIPE; the program under test must see the default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The child inherits this thread's CPU set: pin, spawn, restore.
    cpu_set_t saved;
    sched_getaffinity(0, sizeof saved, &saved);
    if (cpu >= 0) {
        pin_this_thread(cpu);
    }
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    if (cpu >= 0) {
        sched_setaffinity(0, sizeof saved, &saved);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw system_failure("cannot start " + argv[0], result);
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options) {
    if (argv.empty()) {
        throw std::invalid_argument("ChildProcess needs a program");
    }
    // A child that stops reading must make write_line fail, not kill the test. Once per
    // process.
    [[maybe_unused]] static const auto previous = std::signal(SIGPIPE, SIG_IGN);

    // Close-on-exec, so no other child inherits these ends and keeps a pipe open.
    int in[2];
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw system_failure("pipe", errno);
    }
    if (options.capture_stdout && pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        close(in[0]);
        close(in[1]);
        throw system_failure("pipe", error);
    }
    spawned_at_ = Clock::now();
    try {
        pid_ = spawn(argv, in[0], out[1], options);
    } catch (...) {
        for (const int fd : {in[0], in[1], out[0], out[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        throw;
    }
    close(in[0]);
    if (out[1] >= 0) {
        close(out[1]);
    }
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stdout_ = LineReader(stdout_fd_);
}

ChildProcess::~ChildProcess() {
    if (!exit_code_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    close_stdin();
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
    }
}

std::optional<std::string> ChildProcess::read_line(milliseconds timeout) {
    std::optional<std::string> line = stdout_.read_line(timeout);
    if (line) {
        lines_.push_back(*line);
    }
    return line;
}

std::string ChildProcess::wait_for_line(const std::string& prefix, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (auto line = read_line(time_left(deadline))) {
        if (line->rfind(prefix, 0) == 0) {
            return *line;
        }
    }
    std::ostringstream message;
    message << "no line beginning with \"" << prefix << "\" within " << timeout.count() << " ms ("
            << (stdout_.ended() ? "output ended" : "timed out") << "); lines so far:";
    constexpr std::size_t kShown = 50;  // the tail is what explains a failure
    const std::size_t first = lines_.size() > kShown ? lines_.size() - kShown : 0;
    if (first > 0) {
        message << "\n  (" << first << " earlier lines left out)";
    }
    for (std::size_t i = first; i < lines_.size(); ++i) {
        message << "\n  " << lines_[i];
    }
    throw std::runtime_error(message.str());
}

bool ChildProcess::write_line(const std::string& text) {
    const std::string data = text + "\n";
    std::size_t written = 0;
    while (stdin_fd_ >= 0 && written < data.size()) {
        const ssize_t size = write(stdin_fd_, data.data() + written, data.size() - written);
        if (size < 0 && errno != EINTR) {
            return false;
        }
        written += size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return written == data.size();
}

void ChildProcess::close_stdin() {
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

void ChildProcess::close_stdout() {
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
        stdout_ = LineReader();
    }
}

void ChildProcess::signal(int number) {
    if (!exit_code_) {
        kill(pid_, number);
    }
}

std::optional<int> ChildProcess::wait_exit(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exit_code_) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            exit_code_ = decode_status(status);
        } else if (result < 0 && errno != EINTR) {
            throw system_failure("waitpid", errno);
        } else if (Clock::now() >= deadline) {
            return std::nullopt;
        } else {
            // No event to wait on for a child's end without a signal handler: poll briefly.
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    return exit_code_;
}

}  // namespace autologin
