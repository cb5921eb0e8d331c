// The frame history behind the panel's numbers and plot: order across the wrap of its ring,
// the newest value, and the frame rate over a window of time.
#include "frame_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::array<float, FrameHistory::kSeriesCount> frame(float base) {
  std::array<float, FrameHistory::kSeriesCount> v{};
  for (int s = 0; s < FrameHistory::kSeriesCount; ++s) v[s] = base + 0.1f * s;
  return v;
}
}  // namespace

TEST(FrameHistory, KeepsTheNewestFramesOldestFirstAcrossTheWrap) {
  FrameHistory history(4);
  std::vector<float> out;
  history.Copy(FrameHistory::kPhysicsWork, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(history.Latest(FrameHistory::kMainWork), 0.0f);
  const std::vector<std::vector<float>> expected = {
      {1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}, {4, 5, 6, 7}};
  for (int i = 1; i <= 7; ++i) {
    history.Push(i, frame(static_cast<float>(i)));
    history.Copy(FrameHistory::kMainWork, out);
    EXPECT_EQ(out, expected[i - 1]) << "after " << i << " frames";
    EXPECT_EQ(history.Latest(FrameHistory::kCollisionWait), i + 0.5f);
  }
  history.Copy(FrameHistory::kCollisionWork, out);
  EXPECT_EQ(out, (std::vector<float>{4.4f, 5.4f, 6.4f, 7.4f}));
  EXPECT_EQ(history.Size(), 4u);
}

TEST(FrameHistory, FramesPerSecondCountsOnlyTheWindow) {
  FrameHistory history(100);
  EXPECT_EQ(history.FramesPerSecond(1.0), 0.0);
  history.Push(0, frame(0));
  EXPECT_EQ(history.FramesPerSecond(1.0), 0.0) << "one frame has no rate";
  // Ten slow frames (0.5 s apart), then thirty at 60 Hz: the last second holds only the fast.
  double t = 0;
  for (int i = 0; i < 10; ++i) history.Push(t += 0.5, frame(0));
  for (int i = 0; i < 30; ++i) history.Push(t += 1.0 / 60, frame(0));
  EXPECT_NEAR(history.FramesPerSecond(0.4), 60.0, 1e-6);
  // A window reaching back over the slow frames averages them in: 31 frames in 1 s.
  EXPECT_NEAR(history.FramesPerSecond(1.2), 31.0, 1e-6);
  FrameHistory still(4);
  for (int i = 0; i < 3; ++i) still.Push(5.0, frame(0));
  EXPECT_EQ(still.FramesPerSecond(1.0), 0.0) << "no time passed";
}
