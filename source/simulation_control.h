// Pause, single step and reset of the simulation. Requests come from the main thread at any
// time and take effect at a rendezvous, while all three threads wait there, so the physics
// and collision threads always run, or sit out, the same frames.
#pragma once

#include <atomic>

class SimulationControl {
 public:
  void SetPaused(bool pause) { paused = pause; }
  bool Paused() const { return paused; }
  // One more physics and collision update while paused; ignored while running.
  void RequestStep() { ++pendingSteps; }
  // Rebuild the scene as at start. The workers sit the next frame out while the main thread
  // rebuilds; a paused simulation stays paused at its first frame.
  void RequestReset() { resetRequested = true; }

  // At the rendezvous, with every thread waiting: counts the frame that ended and decides
  // what the next one does.
  void DecideNextFrame();
  // Whether the physics and collision updates run in this frame.
  bool WorkersRun() const { return workersRun; }
  // Whether the main thread rebuilds the scene in this frame: then the workers touch nothing.
  bool Rebuilding() const { return rebuilding; }
  // Main thread, after the rendezvous: true once per reset, in the frame the workers sit out.
  // The frame count starts again from 0.
  bool TakeReset();
  // Physics and collision updates completed since start or the last reset.
  long SimulatedFrames() const { return simulatedFrames; }

 private:
  std::atomic<bool> paused{false};
  std::atomic<bool> resetRequested{false};
  std::atomic<bool> resetDue{false};
  std::atomic<bool> workersRun{true};
  std::atomic<bool> rebuilding{false};
  std::atomic<int> pendingSteps{0};
  std::atomic<long> simulatedFrames{0};
};
