// Pause, single step and reset of the simulation. Requests come from the main thread at any
// time and take effect at a rendezvous, while all three threads wait there, so the physics
// and collision threads always run, or sit out, the same frames.
#pragma once

#include <atomic>
#include <string>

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

class ObjectManager;

// Save state: every object's state as JSON lines, into the --dump file when one is given, else
// into a new file named by the local time, "state-YYYYMMDD-HHMMSS.mmm.jsonl", in the
// physdemo_states folder of the user's data directory ($XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share), which is made when missing.
struct SavedState {
  bool ok = false;
  std::string path;   // the file written, or meant to be
  std::string error;  // why it was not
};
SavedState SaveState(ObjectManager& scene, const std::string& dumpFile);
// The folder of the states saved without --dump; empty (with the reason in error) when
// neither XDG_DATA_HOME nor HOME says where the user's data goes.
std::string StateFolder(std::string& error);
