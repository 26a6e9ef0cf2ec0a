#include <gtest/gtest.h>

TEST(Placeholder, rate_limiter) {}
