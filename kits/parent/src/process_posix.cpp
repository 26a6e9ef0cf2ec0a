#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "autologin/parent/process.h"

namespace autologin::parent {

namespace {

std::runtime_error failure(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The child gets `in` and `out` (or the null device) as its standard input and output, and
// the default SIGPIPE action even though this process ignores SIGPIPE.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const ProcessOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.discard_errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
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
    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw failure("cannot start " + argv[0], result);
    }
    return pid;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, ProcessOptions options) {
    if (argv.empty()) {
        throw std::invalid_argument("Process needs a program");
    }
    // A program that has gone must make write_line fail, not end this process. Once.
    [[maybe_unused]] static const auto previous = std::signal(SIGPIPE, SIG_IGN);

    // Close-on-exec: no other child inherits our ends and keeps a pipe open.
    int in[2];
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw failure("pipe", errno);
    }
    if (options.capture_output && pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        close_fd(in[0]);
        close_fd(in[1]);
        throw failure("pipe", error);
    }
    try {
        id_ = spawn(argv, in[0], out[1], options);
    } catch (...) {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) {
            close_fd(*fd);
        }
        throw;
    }
    close_fd(in[0]);
    close_fd(out[1]);
    input_ = in[1];
    output_pipe_ = out[0];
    output_ = PipeReader(output_pipe_);
}

Process::~Process() {
    if (!exit_code_) {
        kill();
        int status = 0;
        while (waitpid(id_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_input();
    close_fd(output_pipe_);
}

bool Process::write_line(const std::string& text) {
    const std::string data = text + "\n";
    std::size_t written = 0;
    while (input_ >= 0 && written < data.size()) {
        const ssize_t size = write(input_, data.data() + written, data.size() - written);
        if (size < 0 && errno != EINTR) {
            return false;
        }
        written += size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return written == data.size();
}

void Process::close_input() {
    close_fd(input_);
}

void Process::close_output() {
    close_fd(output_pipe_);
    output_ = PipeReader();
}

void Process::kill() {
    if (!exit_code_) {
        ::kill(id_, SIGKILL);
    }
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
        int status = 0;
        const pid_t result = waitpid(id_, &status, WNOHANG);
        if (result == id_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        } else if (result < 0 && errno != EINTR) {
            throw failure("waitpid", errno);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            // No event to wait on for a child's end without a signal handler: poll briefly.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return exit_code_;
}

}  // namespace autologin::parent
