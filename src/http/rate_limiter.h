// Caps how many requests the server serves per window, over all clients together.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace autologin {

class RateLimiter {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<std::int64_t()>;

    // Uses steady_now_ms: a wall clock set back would otherwise leave the window full of
    // stamps from the "future" and refuse every client until it caught up again.
    RateLimiter(std::int32_t window_ms, std::uint32_t max_requests);
    RateLimiter(std::int32_t window_ms, std::uint32_t max_requests, Clock clock);

    // True when fewer than max_requests admissions lie within the last window_ms
    // milliseconds; an admitted request is recorded, a refused one is not.
    bool allow();

    // The default clock: whole milliseconds of std::chrono::steady_clock.
    static std::int64_t steady_now_ms();

private:
    std::int32_t window_ms_;
    std::uint32_t max_requests_;
    Clock clock_;
    std::mutex mutex_;
    std::vector<std::int64_t> stamps_;  // admission times, oldest first, at most max_requests_
};

}  // namespace autologin
