#include <gtest/gtest.h>

TEST(Placeholder, command_dispatch) {}
