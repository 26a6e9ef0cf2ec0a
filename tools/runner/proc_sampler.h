// What /proc shows of a running process (Linux): the figures tests and benchmarks compare
// before and after a load. Every reader answers -1 (or nothing) once the process is gone.
#pragma once

#include <sys/types.h>

#include <vector>

namespace autologin::proc {

// Open file descriptors (only those numbered below `below`, when given).
int open_fds(pid_t pid, int below = -1);

// Resident set size (VmRSS), and the part of it that is the process's own (RssAnon: heap
// and stacks, no shared library pages), in KiB.
long rss_kib(pid_t pid);
long rss_anon_kib(pid_t pid);
// RssFile in KiB: pages of mapped files (the program and its libraries); -1 if unreadable.
long rss_file_kib(pid_t pid);

// User + system time of all threads so far, in seconds, at the clock tick's resolution.
double cpu_seconds(pid_t pid);

// Time on a CPU of all threads so far, in seconds, from the scheduler's own books
// (schedstat): nanosecond resolution, for costs of a fraction of a millisecond. 0 when
// unreadable.
double run_seconds(pid_t pid);

// Voluntary + involuntary context switches of all threads: how often it woke up. 0 when
// unreadable.
long context_switches(pid_t pid);

// Direct children (as its main thread sees them).
std::vector<pid_t> child_pids(pid_t pid);

// The scheduling state of thread `tid` of the process ('R', 'S', 'D', ...); '?' when
// unreadable. The main thread's id is the process's.
char thread_state(pid_t pid, pid_t tid);

// Bytes written to descriptor `fd` of the process (a pipe or socket) that it has not read
// yet; -1 when unreadable.
int unread_bytes(pid_t pid, int fd);

// The three that the soak tests compare before and after a load.
struct Sample {
    int fds = -1;
    long rss_kib = -1;
    double run_seconds = 0;
};
Sample sample(pid_t pid);

}  // namespace autologin::proc
