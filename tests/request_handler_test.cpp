#include <gtest/gtest.h>

TEST(Placeholder, request_handler) {}
