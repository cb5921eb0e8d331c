// The per-rendezvous decision of pause, step and reset.
#include "simulation_control.h"

void SimulationControl::DecideNextFrame() {
  if (workersRun) ++simulatedFrames;
  rebuilding = resetRequested.exchange(false);
  if (rebuilding) {
    resetDue = true;
    workersRun = false;
    return;
  }
  if (!paused) {
    // Steps asked for while running would otherwise fire after the next pause.
    pendingSteps = 0;
    workersRun = true;
    return;
  }
  int steps = pendingSteps;
  while (steps > 0 && !pendingSteps.compare_exchange_weak(steps, steps - 1)) {
  }
  workersRun = steps > 0;
}

bool SimulationControl::TakeReset() {
  if (!resetDue.exchange(false)) return false;
  simulatedFrames = 0;
  return true;
}
