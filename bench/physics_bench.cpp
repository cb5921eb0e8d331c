// Side-by-side run of the tower scene (ground slab and N unit cubes in 10 x 10 layers): our
// collision update plus physics step against Bullet's discrete world, with the time per frame
// and the state of the towers after the run.
//
//   physics_bench [--frames F] [--boxes N]... [--jobs J] [--no-bullet]
//
// --jobs J: threads for our frame's parallel work, counting the caller (default: the cores).
//
// Every configuration runs in a child process, so each starts with fresh engine modules.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#ifdef HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {
constexpr float kDt = 1.0f / 60.0f;
constexpr float kGroundHalf[3] = {50, 5, 50};
constexpr float kGroundCentreY = -5;

// A box pose: centre, rotation (column vectors are the box axes) and half extents.
struct Box {
  float c[3];
  float axis[3][3];  // axis[i] is the box's i-th axis in world space
  float half[3];
};

struct Outcome {
  double msPerFrame = 0;
  double collisionMs = 0;  // ours only: the split of the frame
  double physicsMs = 0;
  double eventsMs = 0, pullMs = 0, stepMs = 0, pushMs = 0;  // ours only: the physics phases
  double contacts = 0;     // ours only: mean published contacts per frame
  double penetration = 0;  // deepest overlap, cube-ground or cube-cube
  double speed = 0;        // largest cube speed
  int standing = 0;        // cubes within 0.1 of their tower's axis
  int boxes = 0;
};

float towerX(long k) { return 1.5f * (static_cast<float>(k % 10) - 4.5f); }
float towerZ(long k) { return 1.5f * (static_cast<float>((k / 10) % 10) - 4.5f); }
float startY(long k) { return 0.5f + 1.02f * static_cast<float>(k / 100); }

void project(const Box& b, const float n[3], float& lo, float& hi) {
  const float centre = b.c[0] * n[0] + b.c[1] * n[1] + b.c[2] * n[2];
  float r = 0;
  for (int i = 0; i < 3; ++i)
    r += b.half[i] * std::fabs(b.axis[i][0] * n[0] + b.axis[i][1] * n[1] + b.axis[i][2] * n[2]);
  lo = centre - r;
  hi = centre + r;
}

// Overlap depth of two boxes along their least-overlapping separating-axis candidate; 0 when
// some axis separates them.
float boxPenetration(const Box& a, const Box& b) {
  float axes[15][3];
  int n = 0;
  for (int i = 0; i < 3; ++i) std::memcpy(axes[n++], a.axis[i], sizeof axes[0]);
  for (int i = 0; i < 3; ++i) std::memcpy(axes[n++], b.axis[i], sizeof axes[0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const float* u = a.axis[i];
      const float* v = b.axis[j];
      float* w = axes[n];
      w[0] = u[1] * v[2] - u[2] * v[1];
      w[1] = u[2] * v[0] - u[0] * v[2];
      w[2] = u[0] * v[1] - u[1] * v[0];
      const float len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      if (len < 1e-5f) continue;  // parallel edges: covered by the face axes
      for (float& x : axes[n]) x /= len;
      ++n;
    }
  float least = 1e30f;
  for (int k = 0; k < n; ++k) {
    float aLo, aHi, bLo, bHi;
    project(a, axes[k], aLo, aHi);
    project(b, axes[k], bLo, bHi);
    const float overlap = std::min(aHi, bHi) - std::max(aLo, bLo);
    if (overlap <= 0) return 0;
    least = std::min(least, overlap);
  }
  return least;
}

void fillAxes(Box& b, float s, float x, float y, float z) {
  // Columns of the rotation matrix of the unit quaternion (s, x, y, z).
  const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + s * z), 2 * (x * z - s * y)},
                         {2 * (x * y - s * z), 1 - 2 * (x * x + z * z), 2 * (y * z + s * x)},
                         {2 * (x * z + s * y), 2 * (y * z - s * x), 1 - 2 * (x * x + y * y)}};
  std::memcpy(b.axis, m, sizeof m);
}

// Measures the towers from the cubes' final poses the same way for both engines.
void judge(const std::vector<Box>& cubes, const std::vector<float>& speeds, Outcome& out) {
  Box ground{};
  ground.c[1] = kGroundCentreY;
  for (int i = 0; i < 3; ++i) {
    ground.axis[i][i] = 1;
    ground.half[i] = kGroundHalf[i];
  }
  // Cubes sorted along x so that only neighbours within one diagonal are compared.
  std::vector<int> order(cubes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return cubes[a].c[0] < cubes[b].c[0]; });
  const float reach = 2 * std::sqrt(3.0f) * 0.5f;
  double deepest = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const Box& a = cubes[order[i]];
    deepest = std::max<double>(deepest, boxPenetration(a, ground));
    for (size_t j = i + 1; j < order.size(); ++j) {
      const Box& b = cubes[order[j]];
      if (b.c[0] - a.c[0] > reach) break;
      const float dy = b.c[1] - a.c[1], dz = b.c[2] - a.c[2];
      if (std::fabs(dy) > reach || std::fabs(dz) > reach) continue;
      deepest = std::max<double>(deepest, boxPenetration(a, b));
    }
  }
  out.penetration = deepest;
  out.speed = speeds.empty() ? 0 : *std::max_element(speeds.begin(), speeds.end());
  out.standing = 0;
  for (size_t k = 0; k < cubes.size(); ++k) {
    const float dx = cubes[k].c[0] - towerX(static_cast<long>(k));
    const float dz = cubes[k].c[2] - towerZ(static_cast<long>(k));
    if (std::sqrt(dx * dx + dz * dz) < 0.1f) ++out.standing;
  }
  out.boxes = static_cast<int>(cubes.size());
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Outcome runOurs(long boxes, int frames, bool stable) {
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
  logic.BuildBoxScene(boxes);
  CollisionManager& collision = CollisionManager::GetInstance();
  Physics& physics = Physics::GetInstance();
  collision.Init();
  physics.Init();
  physics.SetStableSolver(stable);
  ObjectManager& scene = ObjectManager::GetInstance();

  Outcome out;
  double collisionMs = 0, eventsMs = 0, pullMs = 0, stepMs = 0, pushMs = 0, contacts = 0;
  for (int f = 0; f < frames; ++f) {
    system.BeginFrame();
    events.Update();
    auto start = Clock::now();
    collision.Update();
    collisionMs += msSince(start);
    // The phases of Physics::Update, timed one by one.
    start = Clock::now();
    // Whoever fetches events first also hands every pending contact line to its inbox.
    physics.ProcessEvents();
    eventsMs += msSince(start);
    start = Clock::now();
    physics.pullBodies(scene);
    pullMs += msSince(start);
    start = Clock::now();
    // As the program does: the list in place, not a copy.
    const std::vector<Contact>& published = collision.contactsOfThisFrame();
    physics.stepWorld(system.frameStart, static_cast<float>(system.frameTime), published);
    stepMs += msSince(start);
    start = Clock::now();
    physics.pushBodies(scene);
    pushMs += msSince(start);
    contacts += static_cast<double>(published.size());
    events.GetEvents("Graphics");
    events.GetEvents("GameLogic");
  }
  out.collisionMs = collisionMs / frames;
  out.eventsMs = eventsMs / frames;
  out.pullMs = pullMs / frames;
  out.stepMs = stepMs / frames;
  out.pushMs = pushMs / frames;
  out.physicsMs = out.eventsMs + out.pullMs + out.stepMs + out.pushMs;
  out.contacts = contacts / frames;
  out.msPerFrame = out.collisionMs + out.physicsMs;

  std::vector<Box> cubes(static_cast<size_t>(boxes));
  std::vector<float> speeds(static_cast<size_t>(boxes));
  for (long k = 0; k < boxes; ++k) {
    const GameObject& o = scene.GetObject("box" + std::to_string(k));
    Box& b = cubes[static_cast<size_t>(k)];
    b.c[0] = o.position.x, b.c[1] = o.position.y, b.c[2] = o.position.z;
    const Quaternion q = Normalized(o.orientation);
    fillAxes(b, q.s, q.v.x, q.v.y, q.v.z);
    b.half[0] = b.half[1] = b.half[2] = 0.5f;
    const auto* comp = o.GetComponentAs<PhysicsComp>("PhysicsComp");
    speeds[static_cast<size_t>(k)] = Length(comp->linearVelocity);
  }
  judge(cubes, speeds, out);
  return out;
}

#ifdef HAVE_BULLET
Outcome runBullet(long boxes, int frames, int iterations) {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
  world.setGravity(btVector3(0, -10, 0));
  world.getSolverInfo().m_numIterations = iterations;
  // Bullet multiplies the two friction values of a pair: this gives 0.1 for every pair.
  const btScalar friction = std::sqrt(btScalar(0.1));

  btBoxShape groundShape(btVector3(kGroundHalf[0], kGroundHalf[1], kGroundHalf[2]));
  btBoxShape cubeShape(btVector3(0.5f, 0.5f, 0.5f));
  std::vector<btDefaultMotionState> states;
  std::vector<btRigidBody*> bodies;
  states.reserve(static_cast<size_t>(boxes) + 1);

  auto addBody = [&](btCollisionShape* shape, btScalar mass, const btVector3& at) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btTransform pose;
    pose.setIdentity();
    pose.setOrigin(at);
    states.emplace_back(pose);
    btRigidBody::btRigidBodyConstructionInfo info(mass, &states.back(), shape, inertia);
    info.m_friction = friction;
    auto* body = new btRigidBody(info);
    body->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(body);
    bodies.push_back(body);
  };
  // The slab does not move in either engine (ours leaves its half of every contact out).
  addBody(&groundShape, 0, btVector3(0, kGroundCentreY, 0));
  for (long k = 0; k < boxes; ++k)
    addBody(&cubeShape, 1, btVector3(towerX(k), startY(k), towerZ(k)));

  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) world.stepSimulation(kDt, 1, kDt);
  Outcome out;
  out.msPerFrame = msSince(start) / frames;

  std::vector<Box> cubes(static_cast<size_t>(boxes));
  std::vector<float> speeds(static_cast<size_t>(boxes));
  for (long k = 0; k < boxes; ++k) {
    const btRigidBody* body = bodies[static_cast<size_t>(k) + 1];
    const btTransform& pose = body->getWorldTransform();
    Box& b = cubes[static_cast<size_t>(k)];
    for (int i = 0; i < 3; ++i) {
      b.c[i] = pose.getOrigin()[i];
      for (int j = 0; j < 3; ++j) b.axis[i][j] = pose.getBasis()[j][i];
      b.half[i] = 0.5f;
    }
    speeds[static_cast<size_t>(k)] = body->getLinearVelocity().length();
  }
  judge(cubes, speeds, out);
  for (btRigidBody* body : bodies) {
    world.removeRigidBody(body);
    delete body;
  }
  return out;
}
#endif

// Runs one configuration in a child and reads its outcome back through a pipe.
template <class F>
bool inChild(F run, Outcome& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const Outcome result = run();
    const ssize_t written = write(fds[1], &result, sizeof result);
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(fds[1]);
  const ssize_t got = read(fds[0], &out, sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void printRow(const char* engine, long boxes, const Outcome& o) {
  std::printf("%-14s %6ld %10.3f %12.4f %10.4f %6d/%-6d\n", engine, boxes, o.msPerFrame,
              o.penetration, o.speed, o.standing, o.boxes);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int frames = 600;
  bool bullet = true;
  int jobs = static_cast<int>(JobPool::DefaultWorkers()) + 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--boxes" && i + 1 < argc) {
      sizes.push_back(std::atol(argv[++i]));
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-bullet") {
      bullet = false;
    } else {
      std::fprintf(stderr,
                   "usage: physics_bench [--frames F] [--boxes N]... [--jobs J] [--no-bullet]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {100, 1000, 4000, 10000};
  // Made before any run, so every child process inherits the size (the threads start anew).
  const unsigned workers = static_cast<unsigned>(jobs - 1);
#ifndef HAVE_BULLET
  bullet = false;
#endif

  std::printf(
      "%d frames of %.6f s; ours on %d threads (the caller and %u workers); "
      "penetration and speed are the largest over all cubes\n",
      frames, kDt, jobs, workers);
  std::printf("%-14s %6s %10s %12s %10s %13s\n", "engine", "boxes", "ms/frame", "penetration",
              "speed", "standing");
  for (const long n : sizes) {
    Outcome ours, stable;
    if (!inChild(
            [&] {
              JobPool::Shared(workers);
              return runOurs(n, frames, false);
            },
            ours) ||
        !inChild(
            [&] {
              JobPool::Shared(workers);
              return runOurs(n, frames, true);
            },
            stable)) {
      std::fprintf(stderr, "run of %ld boxes failed\n", n);
      return 1;
    }
    const auto printSplit = [&](const Outcome& o) {
      std::printf(
          "%-14s %6s   collision %.3f ms, physics %.3f ms (events %.3f, pull %.3f, "
          "step %.3f, push %.3f);"
          " %.0f contacts per frame\n",
          "", "", o.collisionMs, o.physicsMs, o.eventsMs, o.pullMs, o.stepMs, o.pushMs, o.contacts);
    };
    printRow("ours", n, ours);
    printSplit(ours);
    printRow("ours stable", n, stable);
    printSplit(stable);
#ifdef HAVE_BULLET
    if (bullet) {
      Outcome b5, b10;
      if (!inChild([&] { return runBullet(n, frames, 5); }, b5) ||
          !inChild([&] { return runBullet(n, frames, 10); }, b10)) {
        std::fprintf(stderr, "Bullet run of %ld boxes failed\n", n);
        return 1;
      }
      printRow("bullet 5 it", n, b5);
      printRow("bullet 10 it", n, b10);
      std::printf(
          "%-14s %6s   ours / bullet-5 %.2fx, ours / bullet-10 %.2fx; stable / bullet-10 "
          "%.2fx (physics alone %.2fx)\n",
          "", "", ours.msPerFrame / b5.msPerFrame, ours.msPerFrame / b10.msPerFrame,
          stable.msPerFrame / b10.msPerFrame, stable.physicsMs / b10.msPerFrame);
    }
#endif
  }
  return 0;
}
