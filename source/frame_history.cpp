// A ring of frames per series; reading unrolls it oldest first.
#include "frame_history.h"

#include <algorithm>

FrameHistory::FrameHistory(size_t capacity) : times(std::max<size_t>(capacity, 1)) {
  for (auto& series : values) series.resize(times.size());
}

size_t FrameHistory::slot(size_t age) const {
  return (next + times.size() - 1 - age) % times.size();
}

void FrameHistory::Push(double time, const std::array<float, kSeriesCount>& frame) {
  times[next] = time;
  for (int s = 0; s < kSeriesCount; ++s) values[s][next] = frame[s];
  next = (next + 1) % times.size();
  count = std::min(count + 1, times.size());
}

void FrameHistory::Copy(int series, std::vector<float>& out) const {
  out.resize(count);
  for (size_t i = 0; i < count; ++i) out[i] = values[series][slot(count - 1 - i)];
}

float FrameHistory::Latest(int series) const { return count ? values[series][slot(0)] : 0.0f; }

double FrameHistory::FramesPerSecond(double window) const {
  if (count < 2) return 0;
  const double newest = times[slot(0)];
  // The oldest frame still inside the window; the frames after it took the time between.
  size_t oldest = 0;
  while (oldest + 1 < count && newest - times[slot(oldest + 1)] <= window) ++oldest;
  const double span = newest - times[slot(oldest)];
  return oldest > 0 && span > 0 ? static_cast<double>(oldest) / span : 0;
}
