// Paces a frame loop in which every iteration advances physics and collision by one fixed
// step: as many iterations per drawn frame as the clock asks for, a few at most, so that a
// slow picture slows the simulation down instead of stretching its step.
#pragma once

class StepPacer {
 public:
  static constexpr int kDefaultHz = 60;
  static constexpr int kMinHz = 30;
  static constexpr int kMaxHz = 240;
  static constexpr int kMaxSubsteps = 8;
  // A drawn frame holds at most this many display periods (1/60 s) of steps.
  static constexpr int kMostPeriodsPerFrame = 4;
  static constexpr double kDisplayPeriod = 1.0 / 60.0;

  // Steps per second and the physics and collision updates that share one step; both are
  // clamped to what the loop supports (30-240 Hz, 1-8 updates).
  void SetRate(int hz, int substeps);
  int Hz() const { return hz; }
  int Substeps() const { return substeps; }
  // Simulated seconds of one iteration.
  double Step() const { return 1.0 / (static_cast<double>(hz) * substeps); }
  // Iterations in a drawn frame when the loop keeps up, and at most.
  int IterationsPerFrame() const;
  int MostIterationsPerFrame() const { return kMostPeriodsPerFrame * IterationsPerFrame(); }

  // After an iteration that took `elapsed` seconds of work; `simulated` tells whether it
  // advanced the simulation (a paused iteration is paced like a display frame). Returns how
  // long to sleep before the next iteration, and decides whether that one is drawn.
  double EndIteration(double elapsed, bool simulated);
  bool NextDrawn() const { return nextDrawn; }
  // Simulated seconds given up so far because drawing could not keep up.
  double DroppedSeconds() const { return dropped; }
  // The debt to the clock: real seconds not yet simulated.
  double Behind() const { return behind; }
  // Forget the debt (after a reset, a load, or a long stall that is not the loop's).
  void Restart();

 private:
  int hz = 60;
  int substeps = 1;
  double behind = 0;
  double dropped = 0;
  int undrawn = 0;  // iterations since the last drawn one
  bool nextDrawn = true;
};
