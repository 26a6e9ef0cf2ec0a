// The parent's side of the program's life: start it, hand each command to the client's
// decision and answer in time, restart it when it dies, stop it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "autologin/parent/command.h"
#include "autologin/parent/process.h"

namespace autologin::parent {

using std::chrono::milliseconds;

struct Event {
    enum class Kind {
        started,       // serving on `port`
        cannot_start,  // every port was taken; the run counts as a quick failure
        start_failed,  // the program could not be run at all; `line` says why
        exited,        // the program ended with `exit_code`
        restarting,    // starting it again after `delay`
        gave_up,       // too many quick failures in a row: no more restarts
        late_verdict,  // the decision missed its deadline and was not written
        output,        // any other line from the program, in `line`
    };
    Kind kind;
    int port = 0;
    int exit_code = 0;
    milliseconds delay{0};
    std::string line;

    explicit Event(Kind kind, int port = 0, int exit_code = 0, milliseconds delay = {},
                   std::string line = {})
        : kind(kind), port(port), exit_code(exit_code), delay(delay), line(std::move(line)) {}
};

struct SupervisorOptions {
    std::vector<std::string> command;  // the program's path (then arguments, if any)
    // The client's verdict on a command: true approves. It runs on a thread of its own; a
    // verdict that comes after `verdict_deadline` is never written, because the program
    // would take it as the answer to its next command. An exception refuses.
    std::function<bool(const Command&)> decide;
    // Called on the supervisor's thread; keep it short.
    std::function<void(const Event&)> on_event;

    // Counted from the moment the command's line is read; the program waits 10 s, and the
    // margin covers the pipe and a loaded machine. 10 s or more is refused.
    milliseconds verdict_deadline{8000};
    milliseconds first_restart_delay{1000};  // doubled after each quick failure in a row
    milliseconds max_restart_delay{60000};
    milliseconds quick_run{30000};  // a run shorter than this is a quick failure
    int max_quick_failures = 5;     // in a row; then it gives up
    // After "exit": the program first waits out a command that is still waiting (10 s).
    milliseconds stop_grace{15000};
};

class Supervisor {
public:
    // Starts the program on a thread of its own. Throws std::invalid_argument for a verdict
    // deadline of 10 s or more.
    explicit Supervisor(SupervisorOptions options);
    ~Supervisor();  // stop(); then waits for any decision still running

    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Writes "exit", waits up to the grace period, then ends the program. Returns its exit
    // code; nullopt when no program was running. Further calls return the same.
    std::optional<int> stop();

    int port() const;              // 0 while the program is not serving
    ProcessId process_id() const;  // 0 while none runs
    bool gave_up() const;

private:
    struct RunEnd {
        std::optional<int> exit_code;
        bool failed = false;  // could not start or could not serve
    };

    void supervise();
    RunEnd run_once();
    void read_output(Process& process, RunEnd& end);
    void handle_line(Process& process, std::string line, RunEnd& end);
    void answer(Process& process, const Command& command);
    std::optional<int> finish(Process& process);
    bool wait_before_restart(milliseconds delay);
    bool stopping() const;
    bool past_stop_grace() const;
    void report(const Event& event) const;

    const SupervisorOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable stop_requested_;
    std::shared_ptr<Process> process_;  // writes to it take mutex_
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stop_deadline_{};
    int port_ = 0;
    bool gave_up_ = false;
    std::optional<int> last_exit_;

    std::vector<std::future<bool>> late_decisions_;  // kept so that they end before we do
    std::thread thread_;
};

}  // namespace autologin::parent
