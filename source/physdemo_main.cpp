// physdemo: starts the modules in their fixed order, runs the main loop with the physics and
// collision threads meeting it at one barrier per frame, and shuts down in order.
#include <atomic>
#include <barrier>
#include <functional>
#include <iostream>
#include <thread>

#include "animation_manager.h"
#include "collision_manager.h"
#include "engine_report.h"
#include "event_manager.h"
#include "game_logic.h"
#include "graphics.h"
#include "input_manager.h"
#include "interface_manager.h"
#include "physics.h"
#include "program_options.h"
#include "system.h"

namespace {
// The stop decision for the rendezvous just completed. It is taken once, while all three
// threads are at the barrier, so every thread sees the same value for the same frame.
std::atomic<bool> stopAfterRendezvous{false};

void decideStop() noexcept { stopAfterRendezvous = !System::GetInstance().running; }

std::barrier<void (*)() noexcept> frameBarrier(3, decideStop);

// One worker: its module's update, then the rendezvous, until the frame that stops.
template <class M>
void workerLoop(std::atomic<long>& frames) {
  do {
    M::GetInstance().Update();
    ++frames;
    frameBarrier.arrive_and_wait();
  } while (!stopAfterRendezvous);
}

template <class M>
void shutdownModule(bool verbose) {
  if (verbose) System::GetInstance().Log("shutdown " + M::GetInstance().name);
  M::GetInstance().Shutdown();
}
}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = ParseProgramOptions({argv + 1, argv + argc}, error);
  if (!options) {
    std::cerr << "physdemo: " << error << "\n" << ProgramUsage();
    return 2;
  }
  if (options->help) {
    std::cout << ProgramUsage();
    return 0;
  }
  SetRunOptions(*options);

  System& system = System::GetInstance();
  system.Log(DebugLine("_SECURE_SCL", 0));
  system.Log(DebugLine("_HAS_ITERATOR_DEBUGGING", 0));
  system.SetFixedStep(options->fixedStep);
  system.SetFrameLimit(options->frames);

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
  InterfaceManager::GetInstance().Init();

  std::atomic<long> physicsFrames{0};
  std::atomic<long> collisionFrames{0};
  std::thread physicsThread(workerLoop<Physics>, std::ref(physicsFrames));
  std::thread collisionThread(workerLoop<CollisionManager>, std::ref(collisionFrames));

  long mainFrames = 0;
  do {
    system.BeginFrame();
    EventManager::GetInstance().Update();
    system.Update();
    InputManager::GetInstance().Update();
    GameLogic::GetInstance().Update();
    AnimationManager::GetInstance().Update();
    InterfaceManager::GetInstance().Update();
    Graphics::GetInstance().Update();
    ++mainFrames;
    frameBarrier.arrive_and_wait();
    system.EndFrame();
  } while (!stopAfterRendezvous);

  physicsThread.join();
  collisionThread.join();

  const bool verbose = options->verbose;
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
  return 0;
}
