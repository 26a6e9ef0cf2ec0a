// Replaces the global operator new of the test binary that links it. Kept apart from the
// tests so that the compiler sees neither side of the malloc/free pairing.
#include "allocation_fault.h"

#include <cstdlib>
#include <new>
#include <thread>

std::atomic<bool> fail_next_connection{false};

namespace {

std::thread::id arming_thread;
std::atomic<int> to_skip{0};
std::atomic<int> to_fail{0};

bool fault_due() {
    if (to_fail.load() <= 0 || std::this_thread::get_id() == arming_thread)
        return false;
    if (to_skip.fetch_sub(1) > 0)
        return false;
    return to_fail.fetch_sub(1) > 0;
}

}  // namespace

void arm_allocation_faults(int first, int count) {
    to_fail = 0;
    arming_thread = std::this_thread::get_id();
    to_skip = first - 1;
    to_fail = count;
}

int allocation_faults_left() {
    return to_fail.load();
}

void* operator new(std::size_t size) {
    // The connection object with its shared count; nothing else has that size.
    const std::size_t kConnection = connection_object_size;
    if (size >= kConnection && size < kConnection + 64 && fail_next_connection.exchange(false))
        throw std::bad_alloc();
    if (fault_due())
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
