#include "common/process_sample.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"

namespace autologin {

namespace {

// Time on the CPU of every thread, in nanoseconds from the scheduler's own books: the tick
// counts of /proc/PID/stat are too coarse for costs of a fraction of a millisecond.
double cpu_seconds(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    long long nanoseconds = 0;
    for (; !error && tasks != std::filesystem::directory_iterator(); tasks.increment(error)) {
        std::ifstream schedstat(tasks->path() / "schedstat");
        long long on_cpu = 0;
        if (schedstat >> on_cpu)
            nanoseconds += on_cpu;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

ProcessSample sample_process(pid_t pid) {
    return {open_fd_count(pid), rss_kib(pid), cpu_seconds(pid)};
}

}  // namespace autologin
