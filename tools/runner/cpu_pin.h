// Benchmarks keep the program and its load on CPUs of their own, so that they do not compete.
#pragma once

namespace autologin {

// Pins the calling thread to `cpu`. Where the machine or its CPU set has no such CPU (a
// container given CPUs 2-3 has no CPU 0), takes the cpu-th of the CPUs this process started
// with, counting round, so that distinct numbers still get distinct CPUs where there are
// enough. Returns the CPU pinned to, or -1 when none could be.
int pin_this_thread(int cpu);

}  // namespace autologin
