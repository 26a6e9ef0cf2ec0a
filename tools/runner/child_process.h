// A child process with pipes on its standard input and output, for tests that drive a
// program line by line. Its standard error is the test's own unless discarded. The process
// and its pipes are the parent library's; this adds CPU pinning, signals and a record of
// the lines read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autologin/parent/process.h"

namespace autologin {

struct ChildOptions {
    // Pins the child to this CPU; where there is no such CPU to have, to another (see
    // pin_this_thread). -1: it inherits ours.
    int cpu = -1;
    bool capture_stdout = true;   // false: its output goes to /dev/null, read_line sees none
    bool discard_stderr = false;  // true: its standard error goes to /dev/null, not ours
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts argv[0] (a path, not searched in PATH) with the arguments argv[1..]. Throws
    // std::runtime_error when the program cannot be started. The child gets the default
    // SIGPIPE action even though this process ignores SIGPIPE.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    ~ChildProcess();  // kills (SIGKILL) and reaps a child that is still running

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return process_->id(); }
    // Taken just before the spawn, for timing a program's start-up.
    Clock::time_point spawned_at() const { return spawned_at_; }

    // The next line of the child's output without its '\n' (a last line without one counts
    // too); nullopt when none is complete within `timeout` or the output has ended.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Reads lines until one begins with `prefix` (an exact line matches too) and returns it.
    // Throws std::runtime_error, listing the lines seen, on timeout or end of output.
    std::string wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);

    // Every line read so far, by read_line or wait_for_line, in order.
    const std::vector<std::string>& lines() const { return lines_; }
    void clear_lines() { lines_.clear(); }

    // Writes text + "\n" to the child's input; false when the child no longer reads it.
    bool write_line(const std::string& text);
    void close_stdin();
    void close_stdout();      // read_line then sees the end of the output
    void signal(int number);  // nothing once the child has been reaped

    // True once read_line has seen the end of the child's output; lines read before it may
    // still be waiting to be returned.
    bool output_ended() const { return process_->output_ended(); }

    // The exit code, or minus the signal number when a signal ended the child; nullopt when
    // it is still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    Clock::time_point spawned_at_;
    std::unique_ptr<parent::Process> process_;
    std::vector<std::string> lines_;
};

}  // namespace autologin
