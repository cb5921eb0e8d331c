// Pause, single step and reset as the rendezvous decides them: which frames the workers run,
// how many were simulated, and when the main thread rebuilds the scene.
#include "simulation_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Rendezvous after rendezvous: before each one the action of that frame (a click on the
// panel) runs; what the workers do in the frame after it is recorded as 'r' (run), '-' (sit
// out) or 'R' (sit out while the main thread resets).
std::string schedule(SimulationControl& control,
                     const std::function<void(SimulationControl&, int)>& action, int frames) {
  std::string out;
  for (int frame = 0; frame < frames; ++frame) {
    action(control, frame);
    control.DecideNextFrame();
    const bool reset = control.TakeReset();
    // The workers keep off the scene exactly in the frame that rebuilds it.
    if (reset != control.Rebuilding()) out += '!';
    out += reset ? 'R' : control.WorkersRun() ? 'r' : '-';
  }
  return out;
}

}  // namespace

TEST(SimulationControl, RendezvousDecidesEveryFrameTheSameForBothWorkers) {
  using Action = std::function<void(SimulationControl&, int)>;
  struct Case {
    const char* what;
    Action action;
    std::string frames;
    long simulated;  // frames completed: the one before the first rendezvous and those after
  };
  const Case cases[] = {
      {"running", [](SimulationControl&, int) {}, "rrrrr", 5},
      {"paused at the second frame, resumed at the fifth",
       [](SimulationControl& c, int f) {
         if (f == 1) c.SetPaused(true);
         if (f == 4) c.SetPaused(false);
       },
       "r---rr", 3},
      {"two steps while paused run two frames, not back to back",
       [](SimulationControl& c, int f) {
         if (f == 0) c.SetPaused(true);
         if (f == 2 || f == 3) c.RequestStep();
       },
       "--rr--", 3},
      {"two steps in one frame run two frames",
       [](SimulationControl& c, int f) {
         if (f == 0) c.SetPaused(true);
         if (f == 1) {
           c.RequestStep();
           c.RequestStep();
         }
       },
       "-rr---", 3},
      {"steps asked for while running do not fire after the pause",
       [](SimulationControl& c, int f) {
         if (f == 0) c.RequestStep();
         if (f == 1) c.SetPaused(true);
       },
       "r----", 2},
      {"a reset sits one frame out and counts from zero",
       [](SimulationControl& c, int f) {
         if (f == 2) c.RequestReset();
       },
       "rrRrr", 1},
      {"a reset while paused stays paused at the first frame",
       [](SimulationControl& c, int f) {
         if (f == 0) c.SetPaused(true);
         if (f == 2) c.RequestReset();
       },
       "--R---", 0},
  };
  for (const Case& c : cases) {
    SimulationControl control;
    EXPECT_TRUE(control.WorkersRun()) << "the first frame runs before any rendezvous";
    EXPECT_EQ(schedule(control, c.action, static_cast<int>(c.frames.size())), c.frames) << c.what;
    EXPECT_EQ(control.SimulatedFrames(), c.simulated) << c.what;
  }
}

TEST(SimulationControl, ResetIsTakenOnceAndStepsWaitForTheFrameAfterIt) {
  SimulationControl control;
  control.SetPaused(true);
  control.DecideNextFrame();
  control.RequestReset();
  control.RequestStep();
  control.DecideNextFrame();
  EXPECT_FALSE(control.WorkersRun()) << "the rebuild frame simulates nothing";
  EXPECT_TRUE(control.TakeReset());
  EXPECT_FALSE(control.TakeReset());
  control.DecideNextFrame();
  EXPECT_TRUE(control.WorkersRun()) << "the step asked for with the reset runs after it";
  control.DecideNextFrame();
  EXPECT_FALSE(control.WorkersRun());
  EXPECT_EQ(control.SimulatedFrames(), 1);
}
