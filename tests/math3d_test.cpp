#include "math3d.h"

#include <gtest/gtest.h>
TEST(Math, Placeholder) { EXPECT_EQ(Length(Vector(3, 4, 0, 0)), 5.0f); }
