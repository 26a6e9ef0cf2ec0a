// What /proc tells about a process: CPU time, context switches, resident memory.
#pragma once

#include <sys/types.h>

#include <vector>

namespace autologin::perf {

// utime + stime of the whole process (all threads), in seconds; -1 if unreadable.
double cpu_seconds(pid_t pid);

// Run time of all threads from their schedstat, in seconds: nanosecond resolution, for the
// small amounts of an idle process.
double run_seconds(pid_t pid);

// Voluntary + involuntary context switches summed over all threads: how often it woke up.
long context_switches(pid_t pid);

// VmRSS in KiB; -1 if unreadable.
long rss_kib(pid_t pid);
// RssAnon in KiB (heap, stacks: memory of the process's own, not shared library pages).
long rss_anon_kib(pid_t pid);

// Direct children of a process (from its main thread).
std::vector<pid_t> child_pids(pid_t pid);

}  // namespace autologin::perf
