// The plots' scale: steps of 1, 2 and 5 milliseconds times a power of ten, up as soon as a
// value passes the top, down only once every value fits a fifth of it.
#include <gtest/gtest.h>

#include "panel.h"

TEST(PlotScale, ChangesOnlyWhenTheValuesLeaveIt) {
  struct Case {
    float current, highest, expected;
  } cases[] = {
      {0, 0, 1},        // no scale yet, nothing to show: the smallest
      {0, 3.2f, 5},     // the first values set it
      {5, 4.9f, 5},     // inside: kept
      {5, 5.1f, 10},    // past the top: up at once
      {10, 23, 50},     // far past: to the step above
      {50, 12, 50},     // below, but not a fifth: kept (no flicker)
      {50, 9.9f, 10},   // all within a fifth: down to what fits
      {200, 0.3f, 1},   // down to the smallest
      {1, 0.1f, 1},     // the smallest never drops
      {100, 100, 100},  // at the top exactly: kept
      {1000, 1500, 2000},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(PlotScale::Fit(c.current, c.highest), c.expected)
        << "scale " << c.current << ", highest " << c.highest;
}
