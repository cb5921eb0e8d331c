// The physics thread's stages one by one on the tower scene (ground slab and N unit cubes in
// 10 x 10 layers): each frame runs the collision update, then the physics update's capture
// (the pull), the forces and contact memory ahead of the contacts, rows, solve, integrate and
// push, each timed, in one thread of control, so that
// no other thread's work falls into a stage's time. Prints the best and the median of every
// stage over the measured frames.
//
//   physics_stages_bench [--boxes N] [--jobs J] [--warm W] [--frames F] [--plain] [--sleeping]
//                        [--lanes L]
//
// --jobs J: threads for the frame's parallel work, counting the caller (default: the cores).
// --warm W: frames run before the measured ones (default 120), so that the towers have settled
// and the contact memory is full; --frames F: the measured frames (default 300). --plain: the
// default solver instead of the stable one. --sleeping: let still islands sleep (off by
// default, so that every cube is stepped in every frame). --lanes L: the stable solver's
// contacts swept L at a time (1: one at a time; default: the widest this processor runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "event_manager.h"
#include "game_logic.h"
#include "job_pool.h"
#include "object_manager.h"
#include "physics.h"
#include "program_options.h"
#include "system.h"

namespace {
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Samples {
  const char* name;
  std::vector<double> ms;
};

void print(Samples& s) {
  std::sort(s.ms.begin(), s.ms.end());
  std::printf("  %-18s best %7.3f  median %7.3f ms\n", s.name, s.ms.front(), s.ms[s.ms.size() / 2]);
}
}  // namespace

int main(int argc, char** argv) {
  long boxes = 1000;
  int jobs = static_cast<int>(JobPool::DefaultWorkers()) + 1;
  int warm = 120, frames = 300;
  bool plain = false, sleeping = false;
  int lanes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--boxes" && more) {
      boxes = std::max(1L, std::atol(argv[++i]));
    } else if (arg == "--jobs" && more) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--warm" && more) {
      warm = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--frames" && more) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--plain") {
      plain = true;
    } else if (arg == "--sleeping") {
      sleeping = true;
    } else if (arg == "--lanes" && more) {
      lanes = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: physics_stages_bench [--boxes N] [--jobs J] [--warm W] [--frames F] "
                   "[--plain] [--sleeping] [--lanes L]\n");
      return 2;
    }
  }
  JobPool::Shared(static_cast<unsigned>(jobs - 1));

  ProgramOptions options;
  options.headless = true;
  options.fixedStep = true;
  options.boxes = boxes;
  SetRunOptions(options);
  System& system = System::GetInstance();
  system.SetFixedStep(true);
  EventManager& events = EventManager::GetInstance();
  events.Init();
  system.Init();
  events.RegisterClient("Graphics");  // the contact lines go here and are dropped each frame
  GameLogic& logic = GameLogic::GetInstance();
  logic.SetBuildBuffers(false);
  logic.RegisterAsClient();
  CollisionManager& collision = CollisionManager::GetInstance();
  Physics& physics = Physics::GetInstance();
  logic.BuildBoxScene(boxes);
  collision.Init();
  physics.Init();
  const bool stable = !plain;
  physics.SetStableSolver(stable);
  physics.SetSleeping(sleeping);
  physics.Stable().SetLanes(lanes);
  // The stable solver's settings as physdemo's solver switch makes them.
  collision.reducedHulls = stable;
  collision.cellGrid = stable;
  collision.trueSpheres = stable;
  ObjectManager& scene = ObjectManager::GetInstance();

  // ahead: the forces and the contact memory, before the wait for the contacts (the rows'
  // stage begins there); rows: the rest of that stage. The four: capture, rows (both parts),
  // integrate and push; after the contacts: what the frame waits for, rows to push.
  Samples capture{"capture", {}}, ahead{"ahead", {}}, rows{"rows", {}}, solve{"solve", {}},
      integrate{"integrate", {}}, push{"push", {}}, sum{"the four", {}},
      after{"after the contacts", {}};
  for (int f = 0; f < warm + frames; ++f) {
    system.BeginFrame();
    events.Update();
    collision.Update();
    physics.ProcessEvents();
    physics.stages.BeginFrame(static_cast<uint64_t>(f));
    physics.stages.Begin(Stage::kCapture);
    auto start = Clock::now();
    physics.pullBodies(scene);
    const double pullMs = msSince(start);
    // What the update does while the collision update still looks for the contacts.
    physics.stages.Begin(Stage::kRows);
    start = Clock::now();
    physics.applyForces(system.frameStart);
    if (stable) physics.Stable().CommitMemory();
    const double aheadMs = msSince(start);
    const std::vector<Contact>& contacts = collision.contactsOfThisFrame();
    physics.stages.Begin(Stage::kRows);
    physics.stepWorld(system.frameStart, static_cast<float>(system.frameTime), contacts);
    physics.stages.Begin(Stage::kPush);
    start = Clock::now();
    physics.pushBodies(scene);
    const double pushMs = msSince(start);
    physics.stages.End();
    events.GetEvents("Graphics");
    events.GetEvents("GameLogic");
    if (f < warm) continue;
    double of[kStageCount] = {};
    for (const StageSpan& span : physics.stages)
      of[static_cast<size_t>(span.stage)] += 1e3 * (span.end - span.begin);
    const auto at = [&](Stage s) { return of[static_cast<size_t>(s)]; };
    capture.ms.push_back(pullMs);
    ahead.ms.push_back(aheadMs);
    rows.ms.push_back(at(Stage::kRows) - aheadMs);
    solve.ms.push_back(at(Stage::kSolve));
    integrate.ms.push_back(at(Stage::kIntegrate));
    push.ms.push_back(pushMs);
    sum.ms.push_back(pullMs + at(Stage::kRows) + at(Stage::kIntegrate) + pushMs);
    after.ms.push_back(at(Stage::kRows) - aheadMs + at(Stage::kSolve) + at(Stage::kIntegrate) +
                       pushMs);
  }
  std::printf("%s solver, %ld cubes, %d threads, %d frames after %d (sleeping %s, %d lanes)\n",
              stable ? "stable" : "default", boxes, jobs, frames, warm, sleeping ? "on" : "off",
              physics.Stable().Lanes());
  for (Samples* s : {&capture, &ahead, &rows, &solve, &integrate, &push, &sum, &after}) print(*s);
  return 0;
}
