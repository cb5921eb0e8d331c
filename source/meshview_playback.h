// The viewer's animation clock: paused or running, at a speed that doubles or halves, with
// single frame steps.
#pragma once

class Playback {
 public:
  static constexpr double kFrameStep = 1.0 / 60.0;
  static constexpr double kMinSpeed = 1.0 / 16.0;
  static constexpr double kMaxSpeed = 16.0;

  // Seconds of animation for a frame of that length: none while paused.
  double Advance(double frameTime) const { return paused ? 0 : frameTime * speed; }
  void TogglePause() { paused = !paused; }
  // A step of one 60 Hz frame forward (+1) or back (-1); stepping pauses the clock so that the
  // step stays on screen.
  double Step(int direction) {
    paused = true;
    return direction * kFrameStep;
  }
  void Faster() { speed = speed * 2 > kMaxSpeed ? kMaxSpeed : speed * 2; }
  void Slower() { speed = speed / 2 < kMinSpeed ? kMinSpeed : speed / 2; }

  bool paused = false;
  double speed = 1;
};
