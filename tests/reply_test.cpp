#include <gtest/gtest.h>

TEST(Placeholder, reply) {}
