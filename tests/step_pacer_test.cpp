// The fixed-step pacing of the window's loop: how many steps a drawn frame gets, what is
// slept, and what is given up when drawing is too slow.
#include "step_pacer.h"

#include <gtest/gtest.h>

#include "system.h"
#include "test_support.h"

namespace {

struct PacedRun {
  int drawn = 0;
  int iterations = 0;
  double slept = 0;
};

// Iterations of `stepWork` seconds, drawn ones `drawWork` more, for `seconds` of clock time.
PacedRun runFor(StepPacer& pacer, double stepWork, double drawWork, double seconds) {
  PacedRun run;
  double clock = 0;
  while (clock < seconds) {
    const bool drawn = pacer.NextDrawn();
    const double work = stepWork + (drawn ? drawWork : 0);
    const double sleep = pacer.EndIteration(work, true);
    clock += work + sleep;
    run.slept += sleep;
    run.drawn += drawn;
    ++run.iterations;
  }
  return run;
}

}  // namespace

TEST(StepPacer, StepsFollowTheClockUntilDrawingIsTooSlow) {
  struct Case {
    int hz, substeps;
    double stepWork, drawWork;
    double simulatedShare;  // simulated seconds per clock second
    double drawnPerSecond;
  } cases[] = {
      // Fast: one step per drawn frame, the rest of the period slept.
      {60, 1, 0.001, 0.004, 1.0, 60},
      // 240 Hz: four steps per drawn frame, still 60 pictures a second.
      {240, 1, 0.001, 0.004, 1.0, 60},
      // 60 Hz in four updates each: the same 240 updates a second.
      {60, 4, 0.001, 0.004, 1.0, 60},
      // 30 Hz: one step per drawn frame, 30 pictures a second.
      {30, 1, 0.001, 0.004, 1.0, 30},
      // Drawing takes 40 ms: each picture is followed by catching up, and the clock is kept.
      {60, 1, 0.001, 0.040, 1.0, 1 / (0.040 + 3 * 0.001)},
      // Drawing takes 100 ms: four steps per picture at most, the simulation slows down.
      {60, 1, 0.001, 0.100, 4 / 60.0 / 0.103, 1 / 0.103},
  };
  for (const Case& c : cases) {
    StepPacer pacer;
    pacer.SetRate(c.hz, c.substeps);
    const double seconds = 10;
    const PacedRun run = runFor(pacer, c.stepWork, c.drawWork, seconds);
    const double simulated = run.iterations * pacer.Step();
    EXPECT_NEAR(simulated / seconds, c.simulatedShare, 0.02) << c.hz << " Hz, draw " << c.drawWork;
    EXPECT_NEAR(run.drawn / seconds, c.drawnPerSecond, 0.03 * c.drawnPerSecond)
        << c.hz << " Hz, draw " << c.drawWork;
    EXPECT_GE(run.iterations, run.drawn);
    EXPECT_LE(run.iterations, run.drawn * pacer.MostIterationsPerFrame());
  }
}

TEST(StepPacer, APausedFrameIsPacedAsADisplayFrameAndLeavesNoDebt) {
  StepPacer pacer;
  for (int i = 0; i < 30; ++i) {
    EXPECT_NEAR(pacer.EndIteration(0.004, false), 1 / 60.0 - 0.004, 1e-12);
    EXPECT_TRUE(pacer.NextDrawn());
  }
  // A long paused frame does not make the first running ones catch up.
  pacer.EndIteration(0.5, false);
  EXPECT_EQ(pacer.Behind(), 0);
  EXPECT_GT(pacer.EndIteration(0.001, true), 0);
  EXPECT_TRUE(pacer.NextDrawn());
}

TEST(StepPacer, RatesAreClampedToWhatTheLoopSupports) {
  struct Case {
    int hz, substeps, expectedHz, expectedSubsteps;
  } cases[] = {{10, 0, 30, 1}, {1000, 20, 240, 8}, {120, 2, 120, 2}};
  for (const Case& c : cases) {
    StepPacer pacer;
    pacer.SetRate(c.hz, c.substeps);
    EXPECT_EQ(pacer.Hz(), c.expectedHz);
    EXPECT_EQ(pacer.Substeps(), c.expectedSubsteps);
    EXPECT_DOUBLE_EQ(pacer.Step(), 1.0 / (c.expectedHz * c.expectedSubsteps));
  }
}

TEST(Pacing, FixedRateKeepsTheStepAndSleepsThroughAnOversleep) {
  System system;
  ManualClock clock;
  system.SetClock(&clock);
  system.Init();
  system.RequestRate(120, 1);
  system.SetFixedRate(true);
  system.ApplyRate();
  EXPECT_EQ(system.frameTime, 1.0 / 120);
  // 120 Hz: two iterations per drawn frame, each paced to its 1/120 s.
  for (int i = 0; i < 4; ++i) {
    system.BeginFrame();
    clock.now += 0.002;
    system.EndFrame();
    EXPECT_NEAR(clock.lastSleep, 1.0 / 120 - 0.002, 1e-9);
    EXPECT_EQ(system.DrawsThisFrame(), i % 2 == 1) << i;  // of the frame that follows
  }
  // The clock overslept by 5 ms: the next frame's sleep is that much shorter.
  clock.now += 0.005;
  system.BeginFrame();
  clock.now += 0.002;
  system.EndFrame();
  EXPECT_NEAR(clock.lastSleep, 1.0 / 120 - 0.007, 1e-9);
  EXPECT_EQ(system.frameTime, 1.0 / 120);
}
