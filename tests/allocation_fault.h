// Allocation failures on demand, as when memory runs out (allocation_fault.cpp replaces the
// global operator new of the test binaries that link it).
#pragma once

#include <atomic>
#include <cstddef>

// sizeof the connection object, from a unit that may see its definition.
extern const std::size_t connection_object_size;

// Set to make the next allocation of a connection object fail.
extern std::atomic<bool> fail_next_connection;

// Counts the allocations of every thread but the calling one (in a server test: those of
// the I/O thread) and makes `count` of them fail in a row, from the `first`-th (1-based) on.
void arm_allocation_faults(int first, int count);
// Failures armed but not yet made; arming 0 of them disarms.
int allocation_faults_left();
