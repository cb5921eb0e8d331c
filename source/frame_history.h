// The last few seconds of per-frame timing, for the interface's numbers and its scrolling plot.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

class FrameHistory {
 public:
  // Work and rendezvous wait of the main, physics and collision threads, in that order.
  enum Series { kMainWork, kMainWait, kPhysicsWork, kPhysicsWait, kCollisionWork, kCollisionWait };
  static constexpr int kSeriesCount = 6;

  // Keeps the newest `capacity` frames (at least one).
  explicit FrameHistory(size_t capacity);

  // One frame: when it began (seconds) and its values (seconds) in Series order.
  void Push(double time, const std::array<float, kSeriesCount>& values);
  size_t Size() const { return count; }
  size_t Capacity() const { return times.size(); }
  // The series, oldest first, into out (resized to Size()).
  void Copy(int series, std::vector<float>& out) const;
  // The newest value of the series; 0 while empty.
  float Latest(int series) const;
  // Frames per second over the newest `window` seconds of history; 0 with fewer than two
  // frames or no time between them.
  double FramesPerSecond(double window) const;

 private:
  size_t slot(size_t age) const;  // age 0 is the newest frame

  std::vector<double> times;
  std::array<std::vector<float>, kSeriesCount> values;
  size_t next = 0;
  size_t count = 0;
};
