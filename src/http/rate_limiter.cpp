#include "http/rate_limiter.h"

#include <chrono>
#include <utility>

namespace autologin {

RateLimiter::RateLimiter(std::int32_t window_ms, std::uint32_t max_requests)
    : RateLimiter(window_ms, max_requests, &RateLimiter::steady_now_ms) {}

RateLimiter::RateLimiter(std::int32_t window_ms, std::uint32_t max_requests, Clock clock)
    : window_ms_(window_ms), max_requests_(max_requests), clock_(std::move(clock)) {
    stamps_.reserve(max_requests_);
}

std::int64_t RateLimiter::steady_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool RateLimiter::allow() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = clock_();
    if (stamps_.size() < max_requests_) {
        stamps_.push_back(now);
        return true;
    }
    // Full window: only the oldest stamp can have expired. A stamp exactly window_ms_ old
    // still counts; a negative difference (clock went back) counts as within.
    if (now - stamps_.front() > window_ms_) {
        stamps_.erase(stamps_.begin());
        stamps_.push_back(now);
        return true;
    }
    return false;
}

}  // namespace autologin
