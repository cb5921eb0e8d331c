// Track clocks, keyframe sampling and interpolation of bone poses.
#include "animation_stuff.h"

#include <cmath>

#include "engine_assert.h"
#include "engine_report.h"
#include "system.h"

namespace {
constexpr double kTinyLength = 0.00000001;
// Beyond this many loops the clock is reduced with fmod first, so that a huge time cannot
// keep the wrap loop busy for ages; below it the result is that of plain repeated subtraction.
constexpr double kMaxWrapLoops = 1024;
}  // namespace

void AnimTrack::setTime(double t) {
  // A negative duration (a track scaled by a negative factor) has no loop either: the wrap
  // below would never end.
  if (keyFrames.empty() || NanOrBelow(duration, kTinyLength)) return;
  // A non-number or infinite time has no place in the loop and would never leave the wrap.
  if (!std::isfinite(t)) return;
  if (std::fabs(t) > kMaxWrapLoops * std::fabs(duration)) t = std::fmod(t, duration);
  curTime = t;
  while (curTime > duration) curTime -= duration;
  while (curTime < 0) curTime += duration;
}

void AnimTrack::scaleTime(double f) {
  for (AnimKey& key : keyFrames) key.time *= f;
  duration *= f;
  setTime(f * curTime);
}

AnimFrame AnimTrack::sample() const {
  const size_t n = keyFrames.size();
  if (n == 0) return {-1, -1, 0};
  if (n == 1) return {0, 0, 0};

  for (size_t i = 0; i + 1 < n; ++i) {
    const double t0 = keyFrames[i].time, t1 = keyFrames[i + 1].time;
    if (curTime > t0 && curTime <= t1)
      return {static_cast<int32_t>(i), static_cast<int32_t>(i + 1), (curTime - t0) / (t1 - t0)};
  }

  // The wrap segment: from the last key to the end of the loop, then from 0 to the first key.
  AnimFrame frame{static_cast<int32_t>(n - 1), 0, 0};
  const double lastTime = keyFrames[n - 1].time;
  const double remTime = duration - lastTime;
  const double initTime = keyFrames[0].time;
  if (std::fabs(remTime + initTime) < kTinyLength) {
    System& system = System::GetInstance();
    system.Log(DebugLine("remTime", remTime));
    system.Log(DebugLine("initTime", initTime));
    system.Error(RuleMessage(__FILE__, __LINE__, "Divide by zero"));
    // A segment without length has nothing to blend: stand on the first key rather than
    // hand a non-number to the pose.
    frame.normTime = 1;
    return frame;
  }
  if (curTime > lastTime)
    frame.normTime = (curTime - lastTime) / (remTime + initTime);
  else
    frame.normTime = (curTime + remTime) / (remTime + initTime);

  if (frame.normTime > 1) {
    System& system = System::GetInstance();
    system.Log(DebugLine("animFrame.normTime", frame.normTime));
    system.Error(RuleMessage(__FILE__, __LINE__, "Invalid frame norm time"));
  }
  return frame;
}

QuatVec AnimTrack::framePose(const AnimFrame& frame) const {
  const auto isKey = [this](int32_t k) { return k >= 0 && size_t(k) < keyFrames.size(); };
  ENGINE_ASSERT(isKey(frame.prevKey) && isKey(frame.nextKey),
                "a frame between keys the track lacks");
  const AnimKey& a = keyFrames[frame.prevKey];
  const AnimKey& b = keyFrames[frame.nextKey];
  const float t = static_cast<float>(frame.normTime);
  QuatVec pose;
  pose.t = a.trans * (1 - t) + b.trans * t;
  pose.q = Slerp(a.rot, b.rot, t);
  // Keys that only ever received a translation carry the all-zero rotation; normalising it
  // would turn the whole pose into non-numbers, while the zero quaternion's matrix is the
  // identity.
  const float length = pose.q.Length();
  if (length > 0) pose.q = pose.q * (1.0f / length);
  return pose;
}
