#include <gtest/gtest.h>

TEST(Placeholder, parent_channel) {}
