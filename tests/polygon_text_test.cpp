#include <gtest/gtest.h>
TEST(Placeholder_polygon_text, Builds) {}
