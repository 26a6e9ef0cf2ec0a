// Replaces the global operator new of the server test, so that a test can make the
// allocation of one connection object fail as it would when memory runs out. Kept apart
// from the tests so that the compiler sees neither side of the malloc/free pairing.
#include <atomic>
#include <cstdlib>
#include <new>

#include "http/http_connection.h"

std::atomic<bool> fail_next_connection{false};

void* operator new(std::size_t size) {
    // The connection object with its shared count; nothing else has that size.
    constexpr std::size_t kConnection = sizeof(autologin::HttpConnection);
    if (size >= kConnection && size < kConnection + 64 && fail_next_connection.exchange(false))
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
