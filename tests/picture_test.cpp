#include <gtest/gtest.h>
TEST(Placeholder_picture, Builds) {}
