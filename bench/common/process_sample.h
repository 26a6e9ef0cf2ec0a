// What /proc shows of a running process: the figures the soak tests compare before and
// after a load.
#pragma once

#include <sys/types.h>

namespace autologin {

struct ProcessSample {
    int fds = -1;            // open file descriptors
    long rss_kib = -1;       // resident set size
    double cpu_seconds = 0;  // user + system time of all its threads so far
};

ProcessSample sample_process(pid_t pid);

}  // namespace autologin
