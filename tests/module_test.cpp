#include <gtest/gtest.h>
TEST(PlaceholderModule, Builds) {}
