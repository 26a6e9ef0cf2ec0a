// The suite keeps the servers and the load on separate CPUs so they do not compete.
#pragma once

namespace autologin::perf {

// Pins the calling thread to one CPU; returns false if that CPU is not available.
bool pin_thread(int cpu);

}  // namespace autologin::perf
