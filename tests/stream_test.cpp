#include <gtest/gtest.h>
TEST(Placeholder_stream, Builds) {}
