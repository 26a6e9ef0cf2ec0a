#include "http/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace autologin {
namespace {

struct Step {
    std::int64_t now;
    bool admitted;
};

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.name;
}

// Each scenario runs on a fresh limiter of 3 per 1000 ms, on a clock set by hand.
class RateLimiterTest : public ::testing::TestWithParam<Scenario> {
protected:
    std::int64_t now_ = 0;
    RateLimiter limiter_{1000, 3, [this] { return now_; }};
};

TEST_P(RateLimiterTest, AdmitsAsTheWindowAllows) {
    for (const Step& step : GetParam().steps) {
        now_ = step.now;
        EXPECT_EQ(limiter_.allow(), step.admitted) << "at t=" << step.now;
    }
}

// Three admitted at 0, then refusals all through the window: none of them may count.
std::vector<Step> refusals_within_the_window() {
    std::vector<Step> steps{{0, true}, {0, true}, {0, true}};
    for (std::int64_t t = 1; t <= 1000; t += 37) {
        steps.push_back({t, false});
    }
    steps.insert(steps.end(), {{1000, false}, {1001, true}});
    return steps;
}

constexpr std::int64_t kT = 5000;
constexpr std::int64_t kU = 100000;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RateLimiterTest,
    ::testing::Values(
        Scenario{"ThreeAtOnceThenRefuses", {{kT, true}, {kT, true}, {kT, true}, {kT, false}}},
        Scenario{"StampExactlyOneWindowOldStillCounts",
                 {{kT, true},
                  {kT + 10, true},
                  {kT + 20, true},
                  {kT + 1000, false},
                  {kT + 1001, true},  // drops kT; stamps are now kT+10, kT+20, kT+1001
                  {kT + 1010, false},
                  {kT + 1011, true},
                  {kT + 1020, false},
                  {kT + 1021, true},
                  {kT + 2001, false},  // kT+1001 is now the oldest
                  {kT + 2002, true}}},
        Scenario{"RefusedRequestsDoNotMoveTheWindow", refusals_within_the_window()},
        Scenario{"ClockGoingBackRefusesUntilTheOldestStampIsPassed",
                 {{kU, true},
                  {kU + 1, true},
                  {kU + 2, true},
                  {kU - 50000, false},  // negative difference counts as within the window
                  {kU - 1, false},
                  {kU + 1000, false},
                  {kU + 1001, true},
                  {kU + 500000, true}}}),  // a jump forward admits at once
    [](const auto& info) { return info.param.name; });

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
