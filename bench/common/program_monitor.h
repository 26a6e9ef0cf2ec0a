// Runs the program as its parent would (tools/runner's Program, whose answerer reads every
// output line at once: a full pipe would stall the server), counts its lines by kind, and
// answers every "CMD:" line as the auth value asks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/output_line.h"

namespace autologin {

class Program;

// The verdict the monitor gives a command, chosen by the start of its auth value, so that a
// client decides its own answer: "ok-" gets "true", "no-" gets "false", "quiet-" gets none
// (the command waits out the program's limit). Any other auth was meant to be refused
// before it reached the parent; it gets "false" and is counted as a stray command.
enum class Verdict { yes, no, none, stray };
Verdict verdict_for_command(const std::string& line);

class ProgramMonitor {
public:
    // keep_all_lines: remember every line (for short runs that check the order); otherwise
    // only the counts and the most recent lines are kept.
    explicit ProgramMonitor(const std::string& program, bool keep_all_lines = false);
    ~ProgramMonitor();  // kills a program still running

    ProgramMonitor(const ProgramMonitor&) = delete;
    ProgramMonitor& operator=(const ProgramMonitor&) = delete;

    pid_t pid() const;

    LineCounts counts() const;
    // Waits until `done` holds for the counts; false if it did not within `timeout`.
    bool wait_for(const std::function<bool(const LineCounts&)>& done,
                  std::chrono::milliseconds timeout) const;
    // The port of the "started" line; 0 before it (or when no port could be opened).
    int port() const;

    // Every "CMD:" line so far, and those that no client should have got through.
    std::vector<std::string> commands() const;
    std::vector<std::string> stray_commands() const;
    std::vector<std::string> unexpected_lines() const;
    std::vector<std::string> all_lines() const;  // empty unless keep_all_lines
    std::string recent_lines() const;            // the last lines, one per line, for reports

    void send_line(const std::string& text);
    void close_input();

    // Waits for the program to end and for its last output line to be read. Returns the exit
    // code (minus the signal number for a signal), nullopt if it still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    // The verdict to write for `line`, if any.
    std::optional<std::string> take_line(const std::string& line);
    void record_line(const std::string& line, LineKind kind);

    const bool keep_all_lines_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LineCounts counts_;
    int port_ = 0;
    std::vector<std::string> commands_;
    std::vector<std::string> stray_;
    std::vector<std::string> unexpected_;
    std::vector<std::string> all_;
    std::deque<std::string> recent_;

    // Last: its answerer calls take_line, so it must stop before the records above go.
    std::unique_ptr<Program> program_;
};

}  // namespace autologin
