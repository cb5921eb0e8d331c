// Animation tracks of one bone: keyframes, a looping clock, sampling into a frame and the
// interpolated local pose of a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "math3d.h"

struct AnimKey {
  double time = 0;  // seconds
  // All zero, not the identity: a key that only ever received a translation keeps it.
  Quaternion rot{0, Vector()};
  Vector trans;
};

// One sample of a track: the keys around the sample time and how far between them it lies.
struct AnimFrame {
  int32_t prevKey = -1;  // -1 when the track has no keys
  int32_t nextKey = -1;  // 0 in the wrap segment after the last key
  double normTime = 0;   // in [0, 1]
};

struct AnimTrack {
  double curTime = 0;
  // Length of one loop; 0 for fewer than two keys. The key at duration is not stored: after
  // the last key the track blends back into the first one.
  double duration = 0;
  std::vector<AnimKey> keyFrames;  // ascending time

  // Puts the clock at t wrapped into [0, duration]; does nothing without keys or length.
  void setTime(double t);
  void advanceTime(double dt) { setTime(curTime + dt); }
  void scaleTime(double f);
  AnimFrame sample() const;
  // The local pose a frame stands for (q = rotation, t = translation); the frame must have
  // keys (prevKey != -1).
  QuatVec framePose(const AnimFrame& frame) const;
};
