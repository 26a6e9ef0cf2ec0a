// A child process with pipes on its standard input and output: the one way this project
// starts the program and talks to it, on POSIX and on Windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "autologin/parent/pipe_reader.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace autologin::parent {

#ifdef _WIN32
using ProcessId = unsigned long;  // a DWORD
#else
using ProcessId = pid_t;
#endif

struct ProcessOptions {
    bool capture_output = true;   // false: its standard output goes to the null device
    bool discard_errors = false;  // true: its standard error goes to the null device, not ours
};

class Process {
public:
    // Starts argv[0] (a path, not searched for) with the arguments argv[1..]; only the child's
    // own pipe ends are handed to it, and on Windows it gets no console window. Throws
    // std::runtime_error when it cannot be started.
    explicit Process(const std::vector<std::string>& argv, ProcessOptions options = {});
    ~Process();  // ends (kills) a child that still runs, waits for it, closes the pipes

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ProcessId id() const { return id_; }

    // The next output line as received (a Windows program's CR included); see PipeReader.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        return output_.read_line(timeout);
    }
    bool output_ended() const { return output_.ended(); }

    // Writes text + "\n"; false when the child no longer reads its input.
    bool write_line(const std::string& text);
    void close_input();   // the program takes the end of its input as "exit"
    void close_output();  // read_line then sees the end of the output

    void kill();  // ends it at once (SIGKILL; on Windows exit code 1)
    // The exit code (on POSIX minus the signal number when a signal ended it); nullopt while
    // it still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // The exit code once wait_exit has seen it.
    const std::optional<int>& exit_code() const { return exit_code_; }

private:
    ProcessId id_ = 0;
#ifdef _WIN32
    void* process_ = nullptr;  // the process HANDLE
#endif
    PipeHandle input_ = kNoPipe;
    PipeHandle output_pipe_ = kNoPipe;
    PipeReader output_;
    std::optional<int> exit_code_;
};

}  // namespace autologin::parent
