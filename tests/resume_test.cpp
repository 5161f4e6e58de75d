#include <gtest/gtest.h>
TEST(Placeholder_resume, Builds) {}
