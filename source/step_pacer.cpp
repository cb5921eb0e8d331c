// The fixed-step pacing of the window's frame loop.
#include "step_pacer.h"

#include <algorithm>
#include <cmath>

void StepPacer::SetRate(int stepsPerSecond, int updatesPerStep) {
  hz = std::clamp(stepsPerSecond, kMinHz, kMaxHz);
  substeps = std::clamp(updatesPerStep, 1, kMaxSubsteps);
}

int StepPacer::IterationsPerFrame() const {
  const double perPeriod = static_cast<double>(hz) * substeps * kDisplayPeriod;
  return std::max(1, static_cast<int>(std::lround(perPeriod)));
}

void StepPacer::Restart() {
  behind = 0;
  undrawn = 0;
  nextDrawn = true;
}

double StepPacer::EndIteration(double elapsed, bool simulated) {
  const double step = Step();
  const bool wasDrawn = nextDrawn;
  undrawn = wasDrawn ? 0 : undrawn + 1;
  if (!simulated) {
    // Paused: the picture is paced at the display rate and no debt builds up.
    nextDrawn = true;
    return std::max(0.0, kDisplayPeriod - elapsed);
  }
  behind += elapsed - step;
  double sleep = 0;
  if (behind < 0) {
    sleep = -behind;
    behind = 0;
  }
  // The place of the next iteration in its drawn frame.
  const int next = undrawn + 1;
  const bool late = behind >= step;
  nextDrawn = late ? next >= MostIterationsPerFrame() : next >= IterationsPerFrame();
  if (nextDrawn && late) {
    // The frame has had all the steps it may: the rest of the debt is given up, so the
    // simulation runs slower than the clock rather than with a longer step.
    dropped += behind;
    behind = 0;
  }
  return sleep;
}
