// The program under test, started as its parent starts it: pipes on its standard input and
// output, this process playing the parent's side of the line protocol, either line by line
// or through an answerer thread that reads every output line as it comes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/runner/child_process.h"

namespace autologin {

struct ProgramOptions {
    int cpu = -1;  // pins the program to this CPU (see ChildOptions); -1: it inherits ours
    // The Windows program: its text mode ends every output line in CR LF, and its parent
    // ends every line it writes the same way.
    bool crlf = false;
    // How long the program may take to print its first line. 0: the constructor does not
    // read it (a caller that stops the program at once); it is then read like any other.
    std::chrono::milliseconds start_limit{10000};
    // Called with a description of each fault in the program's output (a line without its
    // CR). Unset: the fault is thrown as std::runtime_error from the reading call.
    std::function<void(const std::string&)> on_fault{};
};

class Program {
public:
    using Clock = std::chrono::steady_clock;
    // Given each output line (CR dropped); returns the line to write back, if any.
    using Answerer = std::function<std::optional<std::string>(const std::string& line)>;

    // Starts `command` (a launcher such as prlimit may come first, then the program's own
    // command line, e.g. Wine and the Windows program) and reads its first line, which must
    // be the "started" line. Any other first line, or none within the start limit, leaves
    // started() false; first_line() shows what came. Throws std::runtime_error when the
    // command cannot be started at all.
    explicit Program(const std::vector<std::string>& command, ProgramOptions options = {});
    ~Program();  // stops answering; kills (SIGKILL) and reaps a program still running

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }  // from the "started" line; 0 when not started
    pid_t pid() const { return child_.pid(); }
    // The first output line (CR dropped); nullopt when none came within the start limit.
    const std::optional<std::string>& first_line() const { return first_line_; }
    // From the spawn to the first line.
    Clock::duration startup() const { return startup_; }

    // Line by line, while no answerer runs. The next output line; nullopt when none comes
    // within `timeout` or the output has ended.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // Reads lines until one begins with `prefix` and returns it. Throws std::runtime_error,
    // listing the lines seen, on timeout or end of output.
    std::string wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);
    // Every line read so far by next_line and wait_for_line, as received (with any CR).
    const std::vector<std::string>& lines() const { return child_.lines(); }

    // Writes one line to the program's input (with a CR for the Windows program); false
    // when the program no longer reads it. Safe while an answerer runs.
    bool write_line(const std::string& text);
    void close_input();
    void close_output();  // as a parent that stops reading; no line can be read after it
    void signal(int number);
    // The exit code, or minus the signal number; nullopt when still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    // From now on a thread of its own reads every output line and hands it to `answer`; a
    // line returned is written to the program at once. Nothing else may read the output
    // until stop_answering. `answer` runs on that thread.
    void start_answering(Answerer answer);
    // Waits until the answerer has seen the end of the output; false after `timeout`.
    bool wait_output_end(std::chrono::milliseconds timeout);
    // Ends the answerer thread; lines not yet read stay in the pipe.
    void stop_answering();

    // Stops answering, writes "exit" and waits for the exit; as wait_exit.
    std::optional<int> stop(std::chrono::milliseconds timeout);

private:
    // Drops the CR of a line from the Windows program, and reports its absence.
    void take_line_end(std::string& line);
    void answer_lines(const Answerer& answer);

    const ProgramOptions options_;
    ChildProcess child_;
    std::optional<std::string> first_line_;
    int port_ = 0;
    Clock::duration startup_{};

    std::mutex input_mutex_;  // the answerer writes while the caller may too

    std::mutex output_mutex_;
    std::condition_variable output_ended_changed_;
    bool output_ended_ = false;
    std::atomic<bool> answering_{false};
    std::thread answerer_;
};

}  // namespace autologin
