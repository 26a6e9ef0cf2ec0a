// Tests that start the real program use its fixed ports. CTest's RESOURCE_LOCK orders them
// within one run; this lock orders them across runs (several checkouts, a manual run).
#pragma once

namespace autologin {

// Blocks until this process holds the lock; it is let go when the process ends.
void hold_port_lock();

}  // namespace autologin
