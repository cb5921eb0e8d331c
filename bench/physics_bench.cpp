// Side-by-side run of the tower scene (ground slab and N unit cubes in 10 x 10 layers): our
// collision update plus physics step against Bullet's discrete world, with the time per frame
// and the state of the towers after the run.
//
//   physics_bench [--frames F] [--boxes N]... [--jobs J] [--no-bullet]
//   physics_bench --table [--frames F] [--rounds R] [--boxes N]... [--spheres N]...
//                 [--threads T]...
//   physics_bench --bullet-only [--frames F] [--boxes N]
//
// --jobs J: threads for our frame's parallel work, counting the caller (default: the cores).
// --sleeping: the stable solver lets islands that stay still sleep, as physdemo does; off by
// default, so that every cube is stepped in every frame as in Bullet's run.
// --table: for each scene (the towers of N cubes, default 1000, and a pile of N spheres
// poured onto the slab, default 1000) and each thread count (default 1, 2 and all), both of
// our solvers and Bullet at 10 iterations, the best ms per frame of R rounds (default 3) run
// in turn, with the ratios to Bullet, and then the medians of the rounds likewise. Bullet
// steps on one thread at every count.
// --bullet-only: Bullet at 10 iterations on the towers (default 1000 cubes) in this process,
// nothing else, so that the whole process can be timed against physdemo's own headless run
// (bench/whole_process.sh).
//
// Every configuration runs in a child process, so each starts with fresh engine modules.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
constexpr float kSphereRadius = 0.5f;  // the pile's spheres
bool sleepingOn = false;               // --sleeping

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
  double pairTests = 0;    // ours only: mean candidate pairs tested per frame
  double penetration = 0;  // deepest overlap, cube-ground or cube-cube
  double speed = 0;        // largest cube speed
  int standing = 0;        // cubes within 0.1 of their tower's axis; spheres on the slab
  int boxes = 0;
};

enum class Scene { kTowers, kPile };

// Spheres: the deepest overlap (sphere-ground or sphere-sphere), and those still on the slab
// (neither rolled off its edge nor sunk through it; with no rolling resistance they seldom
// come to rest).
void judgeSpheres(const std::vector<std::array<float, 3>>& centres,
                  const std::vector<float>& speeds, Outcome& out) {
  std::vector<size_t> order(centres.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return centres[a][0] < centres[b][0]; });
  double deepest = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& a = centres[order[i]];
    if (std::fabs(a[0]) < kGroundHalf[0] && std::fabs(a[2]) < kGroundHalf[2])
      deepest = std::max<double>(deepest, kSphereRadius - a[1]);
    for (size_t j = i + 1; j < order.size(); ++j) {
      const auto& b = centres[order[j]];
      if (b[0] - a[0] > 2 * kSphereRadius) break;
      const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
      deepest =
          std::max<double>(deepest, 2 * kSphereRadius - std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  out.penetration = deepest;
  out.speed = speeds.empty() ? 0 : *std::max_element(speeds.begin(), speeds.end());
  out.standing = 0;
  for (size_t k = 0; k < centres.size(); ++k)
    if (centres[k][1] > 0 && std::fabs(centres[k][0]) < kGroundHalf[0] &&
        std::fabs(centres[k][2]) < kGroundHalf[2])
      ++out.standing;
  out.boxes = static_cast<int>(centres.size());
}

float towerX(long k) { return 1.5f * (static_cast<float>(k % 10) - 4.5f); }
float towerZ(long k) { return 1.5f * (static_cast<float>((k / 10) % 10) - 4.5f); }
float startY(long k) { return 0.5f + 1.02f * static_cast<float>(k / 100); }

// The pile: spheres of radius 0.5 in layers of 10 x 10 at a spacing of 1.1 over the slab's
// middle, each layer 2.5 above the one below, so that they arrive one layer after another
// (the first lands at once, the tenth after about two seconds) and spread as a moving heap.
// A fixed small offset per sphere keeps them from balancing on one another.
float jitter(long k, int axis) {
  const unsigned h = static_cast<unsigned>(k) * 2654435761u + static_cast<unsigned>(axis) * 40503u;
  return 0.04f * (static_cast<float>(h >> 24) / 255.0f - 0.5f);
}
float pileX(long k) { return 1.1f * (static_cast<float>(k % 10) - 4.5f) + jitter(k, 0); }
float pileZ(long k) { return 1.1f * (static_cast<float>((k / 10) % 10) - 4.5f) + jitter(k, 2); }
float pileY(long k) { return 0.55f + 2.5f * static_cast<float>(k / 100); }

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

std::string sphereName(long k) { return "ball" + std::to_string(k); }

// The spheres of the pile, each with the gravity of the demo.
void buildPile(long count, GameLogic& logic, Physics& physics) {
  logic.CreateGroundPlane();
  for (long k = 0; k < count; ++k) {
    logic.CreateObject(sphereName(k), Vector(pileX(k), pileY(k), pileZ(k), 0),
                       Vector(kSphereRadius, 0, 0, 0), GameLogic::kSphere, Quaternion());
    auto gravity = std::make_unique<GravityForce>();
    gravity->obj = sphereName(k);
    gravity->g = 10;
    physics.AddForce(std::move(gravity));
  }
}

Outcome runOurs(long boxes, int frames, bool stable, Scene kind = Scene::kTowers) {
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
  if (kind == Scene::kTowers) logic.BuildBoxScene(boxes);
  collision.Init();
  physics.Init();
  physics.SetStableSolver(stable);
  // The stable solver's hulls collide by their true features, as physdemo sets them.
  collision.reducedHulls = stable;
  physics.SetSleeping(sleepingOn);
  if (kind == Scene::kPile) {
    buildPile(boxes, logic, physics);
    // The towers' switches; the stable solver takes spheres as spheres, as physdemo does.
    collision.collisionOn = collision.pickOn = collision.doMultipleContacts = true;
    collision.trueSpheres = stable;
  }
  // As physdemo's solver switch: the stable solver's pairs come from the grid.
  collision.cellGrid = stable;
  ObjectManager& scene = ObjectManager::GetInstance();

  Outcome out;
  double collisionMs = 0, eventsMs = 0, pullMs = 0, stepMs = 0, pushMs = 0, contacts = 0,
         pairTests = 0;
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
    pairTests += static_cast<double>(collision.lastPairTests());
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
  out.pairTests = pairTests / frames;
  out.msPerFrame = out.collisionMs + out.physicsMs;

  std::vector<Box> cubes(static_cast<size_t>(boxes));
  std::vector<float> speeds(static_cast<size_t>(boxes));
  if (kind == Scene::kPile) {
    std::vector<std::array<float, 3>> centres;
    for (long k = 0; k < boxes; ++k) {
      const GameObject& o = scene.GetObject(sphereName(k));
      centres.push_back({o.position.x, o.position.y, o.position.z});
      speeds[static_cast<size_t>(k)] =
          Length(o.GetComponentAs<PhysicsComp>("PhysicsComp")->linearVelocity);
    }
    judgeSpheres(centres, speeds, out);
    return out;
  }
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
Outcome runBullet(long boxes, int frames, int iterations, Scene kind = Scene::kTowers) {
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
  btSphereShape sphereShape(kSphereRadius);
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
  // Our spheres weigh as much as their volume.
  const btScalar sphereMass =
      4.0f / 3.0f * 3.14159265f * kSphereRadius * kSphereRadius * kSphereRadius;
  for (long k = 0; k < boxes; ++k) {
    if (kind == Scene::kTowers)
      addBody(&cubeShape, 1, btVector3(towerX(k), startY(k), towerZ(k)));
    else
      addBody(&sphereShape, sphereMass, btVector3(pileX(k), pileY(k), pileZ(k)));
  }

  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) world.stepSimulation(kDt, 1, kDt);
  Outcome out;
  out.msPerFrame = msSince(start) / frames;

  std::vector<Box> cubes(static_cast<size_t>(boxes));
  std::vector<float> speeds(static_cast<size_t>(boxes));
  std::vector<std::array<float, 3>> centres;
  for (long k = 0; k < boxes; ++k) {
    const btRigidBody* body = bodies[static_cast<size_t>(k) + 1];
    if (kind == Scene::kPile) {
      const btVector3& at = body->getWorldTransform().getOrigin();
      centres.push_back({at.x(), at.y(), at.z()});
      speeds[static_cast<size_t>(k)] = body->getLinearVelocity().length();
      continue;
    }
    const btTransform& pose = body->getWorldTransform();
    Box& b = cubes[static_cast<size_t>(k)];
    for (int i = 0; i < 3; ++i) {
      b.c[i] = pose.getOrigin()[i];
      for (int j = 0; j < 3; ++j) b.axis[i][j] = pose.getBasis()[j][i];
      b.half[i] = 0.5f;
    }
    speeds[static_cast<size_t>(k)] = body->getLinearVelocity().length();
  }
  if (kind == Scene::kPile)
    judgeSpheres(centres, speeds, out);
  else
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
void printLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.1f %.1f %.1f on %ld cores\n", when, load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
}

struct TableCell {
  Scene kind;
  long n;
  int threads;
  Outcome plain, stable;
  std::vector<double> plainTimes, stableTimes;  // ms per frame of every round
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Keeps the faster of two runs of one configuration (its state after the run is the same:
// every run is the same to the bit).
void keepBest(Outcome& best, const Outcome& run) {
  if (best.boxes == 0 || run.msPerFrame < best.msPerFrame) best = run;
}

int runTable(int frames, int rounds, const std::vector<long>& towers,
             const std::vector<long>& piles, std::vector<int> threads) {
  const int all = static_cast<int>(JobPool::DefaultWorkers()) + 1;
  if (threads.empty()) threads = {1, 2, all};
  std::vector<std::pair<Scene, long>> scenes;
  for (const long n : towers) scenes.emplace_back(Scene::kTowers, n);
  for (const long n : piles) scenes.emplace_back(Scene::kPile, n);
  std::vector<TableCell> cells;
  for (const auto& [kind, n] : scenes)
    for (const int t : threads) cells.push_back({kind, n, t, {}, {}, {}, {}});
  std::vector<Outcome> bullet(scenes.size());
  std::vector<std::vector<double>> bulletTimes(scenes.size());
  std::printf("%d frames of %.6f s, best of %d rounds run in turn\n", frames, kDt, rounds);
  printLoad("at start");
  for (int round = 0; round < rounds; ++round) {
    for (size_t s = 0; s < scenes.size(); ++s) {
      const auto [kind, n] = scenes[s];
#ifdef HAVE_BULLET
      Outcome b;
      if (!inChild([&] { return runBullet(n, frames, 10, kind); }, b)) {
        std::fprintf(stderr, "Bullet run of %ld failed\n", n);
        return 1;
      }
      keepBest(bullet[s], b);
      bulletTimes[s].push_back(b.msPerFrame);
#endif
      for (TableCell& cell : cells) {
        if (cell.kind != kind || cell.n != n) continue;
        const unsigned workers = static_cast<unsigned>(cell.threads - 1);
        for (const bool stable : {false, true}) {
          Outcome o;
          if (!inChild(
                  [&] {
                    JobPool::Shared(workers);
                    return runOurs(n, frames, stable, kind);
                  },
                  o)) {
            std::fprintf(stderr, "run of %ld on %d threads failed\n", n, cell.threads);
            return 1;
          }
          keepBest(stable ? cell.stable : cell.plain, o);
          (stable ? cell.stableTimes : cell.plainTimes).push_back(o.msPerFrame);
        }
      }
    }
  }
  printLoad("at end");
  std::printf(
      "standing: cubes within 0.1 of their tower's axis; for the pile, spheres still on the "
      "slab\n");
  if (sleepingOn) std::printf("the stable solver lets still islands sleep (--sleeping)\n");
  std::printf("%-7s %6s %7s %12s %19s %19s %15s %14s\n", "scene", "N", "threads", "ours default",
              "ours stable (stand)", "bullet 10 (stand)", "default/bullet", "stable/bullet");
  for (const TableCell& cell : cells) {
    size_t s = 0;
    while (scenes[s].first != cell.kind || scenes[s].second != cell.n) ++s;
    const Outcome& b = bullet[s];
    char stable[40], theirs[40] = "-", plainRatio[16] = "-", stableRatio[16] = "-";
    std::snprintf(stable, sizeof stable, "%.2f (%d)", cell.stable.msPerFrame, cell.stable.standing);
    if (b.boxes > 0) {
      std::snprintf(theirs, sizeof theirs, "%.2f (%d)", b.msPerFrame, b.standing);
      std::snprintf(plainRatio, sizeof plainRatio, "%.2f", cell.plain.msPerFrame / b.msPerFrame);
      std::snprintf(stableRatio, sizeof stableRatio, "%.2f", cell.stable.msPerFrame / b.msPerFrame);
    }
    std::printf("%-7s %6ld %7d %12.2f %19s %19s %15s %14s\n",
                cell.kind == Scene::kTowers ? "towers" : "pile", cell.n, cell.threads,
                cell.plain.msPerFrame, stable, theirs, plainRatio, stableRatio);
  }
  if (rounds > 1) {
    std::printf("the same, medians of the %d rounds (ms per frame)\n", rounds);
    for (const TableCell& cell : cells) {
      size_t s = 0;
      while (scenes[s].first != cell.kind || scenes[s].second != cell.n) ++s;
      const double plain = median(cell.plainTimes), stable = median(cell.stableTimes);
      const double theirs = median(bulletTimes[s]);
      char bulletText[16] = "-", plainRatio[16] = "-", stableRatio[16] = "-";
      if (bullet[s].boxes > 0) {
        std::snprintf(bulletText, sizeof bulletText, "%.2f", theirs);
        std::snprintf(plainRatio, sizeof plainRatio, "%.2f", plain / theirs);
        std::snprintf(stableRatio, sizeof stableRatio, "%.2f", stable / theirs);
      }
      std::printf("%-7s %6ld %7d %12.2f %19.2f %19s %15s %14s\n",
                  cell.kind == Scene::kTowers ? "towers" : "pile", cell.n, cell.threads, plain,
                  stable, bulletText, plainRatio, stableRatio);
    }
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes, spheres;
  std::vector<int> threads;
  int frames = 600, rounds = 3;
  bool bullet = true, table = false, bulletOnly = false;
  int jobs = static_cast<int>(JobPool::DefaultWorkers()) + 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--boxes" && i + 1 < argc) {
      sizes.push_back(std::atol(argv[++i]));
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sleeping") {
      sleepingOn = true;
    } else if (arg == "--no-bullet") {
      bullet = false;
    } else if (arg == "--table") {
      table = true;
    } else if (arg == "--bullet-only") {
      bulletOnly = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--spheres" && i + 1 < argc) {
      spheres.push_back(std::atol(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads.push_back(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(
          stderr,
          "usage: physics_bench [--frames F] [--boxes N]... [--jobs J] [--no-bullet] [--sleeping]\n"
          "       physics_bench --table [--frames F] [--rounds R] [--boxes N]... "
          "[--spheres N]... [--threads T]... [--sleeping]\n"
          "       physics_bench --bullet-only [--frames F] [--boxes N]\n");
      return 2;
    }
  }
  if (bulletOnly) {
#ifdef HAVE_BULLET
    const long n = sizes.empty() ? 1000 : sizes.front();
    const Outcome b = runBullet(n, frames, 10);
    printRow("bullet 10 it", n, b);
    return 0;
#else
    std::fprintf(stderr, "physics_bench: built without Bullet\n");
    return 1;
#endif
  }
  if (table) {
    if (sizes.empty() && spheres.empty()) sizes = spheres = {1000};
    return runTable(frames, rounds, sizes, spheres, threads);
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
          " %.0f pairs tested, %.0f contacts per frame\n",
          "", "", o.collisionMs, o.physicsMs, o.eventsMs, o.pullMs, o.stepMs, o.pushMs, o.pairTests,
          o.contacts);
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
