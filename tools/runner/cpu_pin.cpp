#include "tools/runner/cpu_pin.h"

#include <sched.h>

namespace autologin {

namespace {

// Taken before main, before any thread is pinned: the CPUs the fallback may choose from.
cpu_set_t startup_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

const cpu_set_t kStartupCpus = startup_cpus();

bool pin_to(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace

int pin_this_thread(int cpu) {
    if (cpu < 0) {
        return -1;
    }
    if (cpu < CPU_SETSIZE && pin_to(cpu)) {
        return cpu;
    }
    const int count = CPU_COUNT(&kStartupCpus);
    for (int candidate = 0, index = 0; count > 0 && candidate < CPU_SETSIZE; ++candidate) {
        if (CPU_ISSET(candidate, &kStartupCpus) && index++ == cpu % count) {
            return pin_to(candidate) ? candidate : -1;
        }
    }
    return -1;
}

}  // namespace autologin
