#include "http/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace autologin {
namespace {

struct Step {
    std::int64_t now;
    bool admitted;
};

// A limiter of 3 per 1000 ms on a clock the test sets by hand.
class RateLimiterTest : public ::testing::Test {
protected:
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            now_ = step.now;
            EXPECT_EQ(limiter_.allow(), step.admitted) << "at t=" << step.now;
        }
    }

    std::int64_t now_ = 0;
    RateLimiter limiter_{1000, 3, [this] { return now_; }};
};

TEST_F(RateLimiterTest, AdmitsThreeAtOnceThenRefuses) {
    run({{5000, true}, {5000, true}, {5000, true}, {5000, false}});
}

TEST_F(RateLimiterTest, StampExactlyOneWindowOldStillCounts) {
    constexpr std::int64_t t = 5000;
    run({{t, true},
         {t + 10, true},
         {t + 20, true},
         {t + 1000, false},
         {t + 1001, true},  // drops t; stamps are now t+10, t+20, t+1001
         {t + 1010, false},
         {t + 1011, true},
         {t + 1020, false},
         {t + 1021, true},
         {t + 2001, false},  // t+1001 is now the oldest
         {t + 2002, true}});
}

TEST_F(RateLimiterTest, RefusedRequestsDoNotMoveTheWindow) {
    run({{0, true}, {0, true}, {0, true}});
    for (std::int64_t t = 1; t <= 1000; t += 37) {
        now_ = t;
        EXPECT_FALSE(limiter_.allow()) << "at t=" << t;
    }
    run({{1000, false}, {1001, true}});
}

TEST_F(RateLimiterTest, ClockGoingBackRefusesUntilTheOldestStampIsPassed) {
    constexpr std::int64_t t = 100000;
    run({{t, true},
         {t + 1, true},
         {t + 2, true},
         {t - 50000, false},  // negative difference counts as within the window
         {t - 1, false},
         {t + 1000, false},
         {t + 1001, true},
         {t + 500000, true}});  // a jump forward admits at once
}

TEST(RateLimiterClock, DefaultClockIsSteadyClockInMilliseconds) {
    using namespace std::chrono;
    const auto steady_ms = [] {
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    const std::int64_t before = steady_ms();
    const std::int64_t value = RateLimiter::steady_now_ms();
    const std::int64_t after = steady_ms();
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);

    // And the default-constructed limiter runs on it.
    RateLimiter limiter(std::numeric_limits<std::int32_t>::max(), 3);
    EXPECT_TRUE(limiter.allow());
    EXPECT_TRUE(limiter.allow());
    EXPECT_TRUE(limiter.allow());
    EXPECT_FALSE(limiter.allow());
}

TEST(RateLimiterThreads, SharedWindowAdmitsExactlyTheLimit) {
    RateLimiter limiter(1000, 3, [] { return std::int64_t{42}; });
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 1000; ++j) {
                if (limiter.allow()) {
                    ++admitted;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(admitted.load(), 3);
}

}  // namespace
}  // namespace autologin
