// The program under test, started as its parent starts it, with this process as the parent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace autologin::perf {

class AutologinPeer {
public:
    // Starts the program on `cpu` and waits for its start line; throws if none comes.
    AutologinPeer(const std::string& program, int cpu);
    // The same for a command line that runs the program, e.g. under a profiler.
    AutologinPeer(const std::vector<std::string>& argv, int cpu, std::chrono::seconds start_limit);
    ~AutologinPeer();  // stops answering, sends "exit", waits for the exit
    AutologinPeer(const AutologinPeer&) = delete;
    AutologinPeer& operator=(const AutologinPeer&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    ChildProcess& child() { return child_; }
    // Exec to the start line.
    std::chrono::steady_clock::duration startup() const { return startup_; }

    // From now on a thread of ours reads every output line and answers each "CMD: " line
    // at once with `verdict`; nobody else may read the output until stop_answering.
    void start_answering(const std::string& verdict);
    void stop_answering();
    std::uint64_t commands() const { return commands_; }

private:
    ChildProcess child_;
    int port_ = 0;
    std::chrono::steady_clock::duration startup_{};
    std::thread answerer_;
    std::atomic<bool> answering_{false};
    std::atomic<std::uint64_t> commands_{0};
};

}  // namespace autologin::perf
