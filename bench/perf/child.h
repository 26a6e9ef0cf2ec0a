// A child process pinned to one CPU, with its standard input and output on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace autologin::perf {

class Child {
public:
    using Clock = std::chrono::steady_clock;

    // Starts argv[0] (a path) with argv[1..] on CPU `cpu` (-1: this thread's CPUs). Its
    // standard error is ours; `capture_stdout` false sends its output to /dev/null.
    Child(const std::vector<std::string>& argv, int cpu, bool capture_stdout = true);
    ~Child();  // SIGKILL and reap if still running

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point spawned_at() const { return spawned_at_; }

    // The next output line without '\n'; nullopt on timeout or end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix`; nullopt on timeout or end of output.
    std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds timeout);
    // text + "\n" in a single write, so a timestamp taken just before is the send time.
    bool write_line(std::string_view text);
    void close_stdin();
    void signal(int number);
    // Exit code (or -signal); nullopt if still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    Clock::time_point spawned_at_;
    std::string pending_;
};

// Pins the calling thread to one CPU; returns false if that CPU is not available.
bool pin_thread(int cpu);

}  // namespace autologin::perf
