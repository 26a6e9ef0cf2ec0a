#include <gtest/gtest.h>

TEST(Placeholder, signature) {}
