// physdemo: starts the modules in their fixed order, runs the main loop with the physics and
// collision threads meeting it at one barrier per frame, and shuts down in order.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "animation_manager.h"
#include "build_version.h"
#include "collision_manager.h"
#include "engine_report.h"
#include "event_manager.h"
#include "game_logic.h"
#include "graphics.h"
#include "input_manager.h"
#include "interface_manager.h"
#include "job_pool.h"
#include "object_manager.h"
#include "panel_demo.h"
#include "physics.h"
#include "program_options.h"
#include "resource_manager.h"
#include "rigid_body.h"
#include "scene_file.h"
#include "stage_trace.h"
#include "system.h"

namespace {
// The stop decision for the rendezvous just completed. It is taken once, while all three
// threads are at the barrier, so every thread sees the same value for the same frame; so is
// the decision whether the next frame simulates (pause, single step, reset).
std::atomic<bool> stopAfterRendezvous{false};

// Runs once per rendezvous while all three threads are inside it.
void atRendezvous() noexcept {
  System& system = System::GetInstance();
  stopAfterRendezvous = !system.running;
  system.simulation.DecideNextFrame();
  system.ApplyRate();
  CollisionManager::GetInstance().Rendezvous();
}

std::barrier<void (*)() noexcept> frameBarrier(3, atRendezvous);

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// While paused the mouse still picks: the drag grabs what lies under it now.
void pausedUpdate(Physics&) {}
void pausedUpdate(CollisionManager& collision) { collision.UpdatePicks(); }

// One worker: its module's update, then the rendezvous, until the frame that stops. While the
// simulation is paused the update is skipped (but for the pick pass), the rendezvous never.
template <class M>
void workerLoop(std::atomic<long>& frames, LoopThread thread) {
  System& system = System::GetInstance();
  do {
    const double start = secondsNow();
    const bool updates = system.simulation.WorkersRun();
    if (updates)
      M::GetInstance().Update();
    else if (!system.simulation.Rebuilding())
      pausedUpdate(M::GetInstance());
    ++frames;
    const double arrived = secondsNow();
    frameBarrier.arrive_and_wait();
    const double left = secondsNow();
    system.RecordThreadFrame(thread, arrived - start, left - arrived);
    if (updates) {
      M& module = M::GetInstance();
      module.stages.Add(Stage::kBarrier, arrived, left);
      module.stageHistory.Record(module.stages);
    }
  } while (!stopAfterRendezvous);
}

// Runs in a frame that the workers sit out, so the main thread may rebuild what they own.
void resetScene() {
  ResourceManager::GetInstance().releaseSceneBuffers(ObjectManager::GetInstance());
  Physics::GetInstance().Reset();
  CollisionManager::GetInstance().Reset();
  ObjectManager::GetInstance().Reset();
  GameLogic::GetInstance().Reset();
  // A paused run shows the rebuilt scene's count before its first step.
  ObjectManager& scene = ObjectManager::GetInstance();
  unsigned bodies = 0;
  for (const auto& entry : scene.objects)
    bodies += entry.second.FindComponent<const PhysicsComp>("PhysicsComp") != nullptr;
  Physics::GetInstance().lastBodyCount = bodies;
}

// Test hook: PHYSDEMO_TEST_DRAW_DELAY_MS makes every drawn frame that much slower, as a slow
// renderer would.
double testDrawDelay() {
  const char* text = std::getenv("PHYSDEMO_TEST_DRAW_DELAY_MS");
  return text ? std::max(0.0, std::atof(text)) / 1000.0 : 0.0;
}

template <class M>
void shutdownModule(bool verbose) {
  if (verbose) System::GetInstance().Log("shutdown " + M::GetInstance().name);
  M::GetInstance().Shutdown();
}
}  // namespace

int main(int argc, char** argv) {
  // A scene too large for the machine (--boxes 100000 under a memory limit) ends in one line.
  EndOnOutOfMemory("physdemo");
  const auto options = ParseProgramOptions({argv + 1, argv + argc});
  if (!options) {
    std::cerr << "physdemo: " << options.error().text << "\n" << ProgramUsage();
    return 2;
  }
  if (options->help) {
    std::cout << ProgramUsage();
    return 0;
  }
  if (options->version) {
    std::cout << VersionText("physdemo") << "\n";
    return 0;
  }
  SetRunOptions(*options);
  // A shader folder given on the command line must hold the programs' files: without them
  // the run would draw nothing.
  if (!options->headless && !options->shaderDir.empty()) {
    const std::string missing = Graphics::CheckShaderFiles(options->shaderDir);
    if (!missing.empty()) {
      std::cerr << "physdemo: --shaders " << options->shaderDir << ": " << missing << "\n";
      return 1;
    }
  }
  // A scene file is read and checked completely before any module starts.
  size_t startBodies = options->boxes > 0 ? static_cast<size_t>(options->boxes) : 0;
  if (!options->sceneFile.empty()) {
    const auto scene = ReadSceneFile(options->sceneFile);
    if (!scene) {
      std::cerr << "physdemo: " << scene.error().text << "\n";
      return 1;
    }
    GameLogic::GetInstance().SetStartScene(*scene);
    startBodies = scene->objects.size();
  }
  // The pool is made here, before any module can ask for it, with the threads asked for.
  JobPool::Shared(options->jobs > 0 ? static_cast<unsigned>(options->jobs - 1)
                                    : JobPool::DefaultWorkers());

  System& system = System::GetInstance();
  system.SetProgramName("physdemo");
  system.Log(DebugLine("_SECURE_SCL", 0));
  system.Log(DebugLine("_HAS_ITERATOR_DEBUGGING", 0));
  system.SetFixedStep(options->fixedStep);
  system.SetFrameLimit(options->frames);
  // In the window the simulation advances in fixed steps; a run without a window keeps the
  // clock-driven step unless it asks for the fixed one.
  system.RequestRate(options->hz, options->substeps);
  system.SetFixedRate(!options->headless);
  system.ApplyRate();

  system.multisampleInSoftware = startBodies <= Graphics::kLeanDrawingBodies;
  system.width = options->width;
  system.height = options->height;
  EventManager::GetInstance().Init();
  system.Init();
  if (!options->headless && !system.OpenWindow()) {
    // Without a context no GL call may follow: the failure has been reported, so end here.
    return 1;
  }

  GameLogic::GetInstance().Init();
  Graphics::GetInstance().Init();
  InputManager::GetInstance().Init();
  CollisionManager::GetInstance().Init();
  Physics::GetInstance().Init();
  AnimationManager::GetInstance().Init();
  if (!options->noUi && !options->headless)
    InterfaceManager::GetInstance().SetPanelContent(MakeDemoPanel());
  InterfaceManager::GetInstance().Init();

  // Opens the first frame: its physics step waits for its collision update's contacts.
  CollisionManager::GetInstance().Rendezvous();

  std::atomic<long> physicsFrames{0};
  std::atomic<long> collisionFrames{0};
  std::thread physicsThread(workerLoop<Physics>, std::ref(physicsFrames), LoopThread::kPhysics);
  std::thread collisionThread(workerLoop<CollisionManager>, std::ref(collisionFrames),
                              LoopThread::kCollision);

  const double drawDelay = testDrawDelay();
  long mainFrames = 0;
  do {
    const double frameBegin = secondsNow();
    const bool simulates = system.simulation.WorkersRun();
    // A frame that only catches the simulation up with the clock reads no input and draws
    // nothing; the panel's frame begins with the input, so it waits for the next drawn one.
    const bool draws = system.DrawsThisFrame();
    system.BeginFrame();
    EventManager::GetInstance().Update();
    system.Update();
    if (draws) InputManager::GetInstance().Update();
    GameLogic::GetInstance().Update();
    // Animation moves objects under the scene lock: after the collision update's snapshot,
    // which is the scene as the rendezvous left it and on the frame's critical path.
    if (simulates) CollisionManager::GetInstance().waitForSnapshot();
    AnimationManager::GetInstance().Update();
    if (draws) {
      InterfaceManager::GetInstance().Update();
      Graphics::GetInstance().Update();
      if (drawDelay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(drawDelay));
    } else {
      Graphics::GetInstance().SkipFrame();
    }
    ++mainFrames;
    const double arrived = secondsNow();
    frameBarrier.arrive_and_wait();
    system.RecordThreadFrame(LoopThread::kMain, arrived - frameBegin, secondsNow() - arrived);
    system.EndFrame(simulates);
    if (system.simulation.TakeReset()) resetScene();
  } while (!stopAfterRendezvous);

  physicsThread.join();
  collisionThread.join();

  if (!options->traceFile.empty()) {
    std::string error;
    const std::vector<TracedThread> threads = {
        {"physics", 1, &Physics::GetInstance().stageHistory},
        {"collision", 2, &CollisionManager::GetInstance().stageHistory}};
    if (!WriteStageTrace(options->traceFile, threads, error)) system.ReportFailure(error);
  }

  const bool verbose = options->verbose;
  if (verbose && mainFrames > 0) {
    char text[200];
    const double perFrame = 1000.0 / static_cast<double>(mainFrames);
    const ThreadTiming& mainTiming = system.Timing(LoopThread::kMain);
    const ThreadTiming& physicsTiming = system.Timing(LoopThread::kPhysics);
    const ThreadTiming& collisionTiming = system.Timing(LoopThread::kCollision);
    std::snprintf(text, sizeof text,
                  "ms per frame: main work %.3f wait %.3f, physics work %.3f wait %.3f, "
                  "collision work %.3f wait %.3f",
                  mainTiming.totalWork * perFrame, mainTiming.totalWait * perFrame,
                  physicsTiming.totalWork * perFrame, physicsTiming.totalWait * perFrame,
                  collisionTiming.totalWork * perFrame, collisionTiming.totalWait * perFrame);
    system.Log(text);
  }
  if (verbose)
    system.Log("frames main " + std::to_string(mainFrames) + " physics " +
               std::to_string(physicsFrames) + " collision " + std::to_string(collisionFrames) +
               ", last title " + system.TitleText());
  shutdownModule<GameLogic>(verbose);
  shutdownModule<Graphics>(verbose);
  shutdownModule<InputManager>(verbose);
  shutdownModule<CollisionManager>(verbose);
  shutdownModule<Physics>(verbose);
  shutdownModule<AnimationManager>(verbose);
  shutdownModule<InterfaceManager>(verbose);
  shutdownModule<System>(verbose);
  shutdownModule<EventManager>(verbose);
  // Work that failed on the way (a dump or a screenshot that could not be written) was
  // reported when it happened; the run went on, but it did not succeed.
  return system.Failed() ? 1 : 0;
}
