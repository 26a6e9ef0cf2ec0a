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

    RateLimiter(std::int32_t window_ms, std::uint32_t max_requests);
    RateLimiter(std::int32_t window_ms, std::uint32_t max_requests, Clock clock);

    // True when fewer than max_requests admissions lie within the last window_ms
    // milliseconds; an admitted request is recorded, a refused one is not.
    bool allow();

private:
    std::int32_t window_ms_;
    std::uint32_t max_requests_;
    Clock clock_;
    std::mutex mutex_;
    std::vector<std::int64_t> stamps_;
};

}  // namespace autologin
