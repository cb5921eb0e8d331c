// Physics update: events, pull, step, differential write-back.
#include "physics.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "engine_assert.h"
#include "job_pool.h"
#include "object_manager.h"
#include "phased_loop.h"
#include "system.h"

namespace {
const std::string kPhysicsComp = "PhysicsComp";

// Every object is visited at every pull: a walk over its few components, comparing names,
// finds the body's, where a lookup would hash the name.
PhysicsComp* physicsCompOf(const GameObject& object) {
  for (const auto& [key, component] : object.componentList)
    if (key == kPhysicsComp) return ComponentAs<PhysicsComp>(component.get());
  return nullptr;
}

// A static or kinematic body: no mass the rows or forces could move (a mass of 0 is immovable),
// and a static one without the velocities a drag may have given its component.
void holdBody(RigidBody& body, PhysicsComp::Motion motion) {
  body.mass = 0;
  if (motion == PhysicsComp::Motion::kStatic) body.linearVelocity = body.angularVelocity = Vector();
}

void dropSide(JacobianRow& row, bool sideA, bool sideB) {
  if (sideA) row.linA = row.angA = Vector();
  if (sideB) row.linB = row.angB = Vector();
}
}  // namespace

Physics::Physics() : Module<Physics>("Physics") {}

void Physics::Init() { RegisterAsClient(); }

void Physics::Shutdown() { UnregisterAsClient(); }

void Physics::Reset() {
  DiscardEvents();
  bodies.clear();
  links.clear();
  groundBody.clear();
  directory = BodyDirectory();
  forces.clear();
  constraints.clear();
  solver = ConstraintSolver();
  stableOn = false;
  forcesApplied = false;
  stable = StableSolver();
  sleepingOn = true;
  sleeping.Clear();
  present.clear();
  sleepShown.clear();
  sleepShownAny = false;
  lastAsleepCount = 0;
  lastBodyCount = 0;
  lastRowCount = 0;
  // The frames count from the rebuilt scene's first.
  updates = 0;
  stages.BeginFrame(0);
  stageHistory.Clear();
}

void Physics::Update() {
  stages.BeginFrame(updates++);
  stages.Begin(Stage::kCapture);
  ProcessEvents();
  ObjectManager& objects = ObjectManager::GetInstance();
  // The collision update's snapshot is on the frame's critical path: it takes the scene lock
  // first.
  CollisionManager& collision = CollisionManager::GetInstance();
  stages.Begin(Stage::kWait);
  collision.waitForSnapshot();
  stages.Begin(Stage::kCapture);
  pullBodies(objects);
  const System& system = System::GetInstance();
  stages.Begin(Stage::kRows);
  applyForces(system.frameStart);
  if (stableOn) stable.CommitMemory();
  // This frame's contacts, found for the poses just pulled, never whichever list the
  // collision thread happens to have published: a fixed step then gives the same result
  // however the threads interleave. A list one frame old would let a falling body sink a
  // second frame's fall before its contact pushes back, and the push (beta times the depth)
  // would throw it up again.
  stages.Begin(Stage::kWait);
  const std::vector<Contact>& contacts = collision.contactsOfThisFrame();
  stages.Begin(Stage::kRows);
  stepWorld(system.frameStart, static_cast<float>(system.frameTime), contacts);
  stages.Begin(Stage::kPush);
  pushBodies(objects);
  lastBodyCount = static_cast<unsigned>(bodies.size());
  lastRowCount = static_cast<unsigned>(stableOn ? stable.RowCount() : solver.Rows().size());
  lastStableOn = stableOn;
  lastSweeps = stable.Sweeps();
  lastSleepingOn = sleepingOn;
  lastAsleepCount = static_cast<unsigned>(sleeping.AsleepCount());
  stages.End();
}

void Physics::SetStableSolver(bool on) {
  if (on != stableOn) stable.Reset();
  stableOn = on;
}

void Physics::HandleEvent(Event* event) {
  if (event->name == "AddForce") {
    const std::string& type = event->GetParam<std::string>("type");
    if (type == "SpringForce") {
      auto spring = std::make_unique<SpringForce>();
      spring->objA = event->GetParam<std::string>("objA");
      spring->objB = event->GetParam<std::string>("objB");
      spring->restLength = event->GetParam<float>("L");
      spring->stiffness = event->GetParam<float>("k");
      wakeNamed(spring->objA);
      wakeNamed(spring->objB);
      AddForce(std::move(spring));
    } else if (type == "GravityForce") {
      auto gravity = std::make_unique<GravityForce>();
      gravity->obj = event->GetParam<std::string>("obj");
      if (event->HasParam("g")) gravity->g = event->GetParam<float>("g");
      if (event->HasParam("dir")) gravity->dir = event->GetParam<Vector>("dir");
      wakeNamed(gravity->obj);
      AddForce(std::move(gravity));
    }
  } else if (event->name == "AddConstraint") {
    if (event->GetParam<std::string>("type") == "BallJointConstraint") {
      auto joint = std::make_unique<BallJointConstraint>();
      joint->objA = event->GetParam<std::string>("objA");
      joint->objB = event->GetParam<std::string>("objB");
      joint->anchorA = event->GetParam<Vector>("anchorA");
      joint->anchorB = event->GetParam<Vector>("anchorB");
      AddConstraint(std::move(joint));
    }
  } else if (event->name == "Set") {
    if (event->HasParam("warmStart")) SetStableSolver(event->GetParam<bool>("warmStart"));
    if (event->HasParam("sweeps")) {
      const float sweeps = event->GetParam<float>("sweeps");
      if (std::isfinite(sweeps))
        stable.SetSweeps(static_cast<int>(
            std::lround(std::clamp(sweeps, 1.0f, float(StableSolver::kMaxSweeps)))));
    }
    if (event->HasParam("sleeping")) SetSleeping(event->GetParam<bool>("sleeping"));
  }
}

void Physics::pullBodies(ObjectManager& objects) {
  // The pull clears the bodies' accumulators: forces applied before it are gone.
  forcesApplied = false;
  links.assign(bodies.size(), Link{});
  {
    // Only copies under the lock; what follows from them is worked out after it.
    std::lock_guard<std::mutex> guard(objects.lock);
    objectsAtPull = objects.objects.size();
    // The objects lie apart in memory, in no order: the walk asks for those a few places on
    // while it copies this one.
    auto ahead = objects.objects.begin();
    for (unsigned k = 0; k < kPullAhead && ahead != objects.objects.end(); ++k) ++ahead;
    for (auto& [name, object] : objects.objects) {
      if (ahead != objects.objects.end()) {
        const char* node = reinterpret_cast<const char*>(&*ahead);
        __builtin_prefetch(node);
        __builtin_prefetch(node + 64);
        __builtin_prefetch(node + 128);
        ++ahead;
      }
      PhysicsComp* comp = physicsCompOf(object);
      if (!comp) {
        directory.SetBodyOfSerial(object.serial, BodyDirectory::kNone);
        continue;
      }
      // By name only the first time: then by the object's serial.
      unsigned index = directory.BodyOfSerial(object.serial);
      if (index == BodyDirectory::kUnseen || index == BodyDirectory::kNone) {
        index = directory.Insert(name);
        directory.SetBodyOfSerial(object.serial, index);
      }
      if (index >= bodies.size()) {
        bodies.resize(index + 1);
        links.resize(index + 1);
      }
      if (index >= groundBody.size()) groundBody.resize(index + 1, name == kGroundName);
      links[index] = {&object, comp};
      RigidBody& body = bodies[index];
      body.position = object.position;
      body.orientation = object.orientation;
      body.angularVelocity = comp->angularVelocity;
      body.linearVelocity = comp->linearVelocity;
      body.mass = comp->mass;
      body.inertia = comp->inertia;
      body.friction = comp->friction;
      if (comp->motion != PhysicsComp::Motion::kDynamic) holdBody(body, comp->motion);
    }
  }
  for (size_t i = 0; i < bodies.size(); ++i)
    if (links[i].object) deriveBody(bodies[i]);
}

void Physics::applyForces(double time) {
  // Under the plain rows, islands still asleep when they took over are let go before the
  // forces act: then the step applies them.
  if (forcesApplied || (!stableOn && sleeping.Holding())) return;
  for (const auto& force : forces) force->apply(bodies, directory, time);
  forcesApplied = true;
}

void Physics::stepWorld(double time, float dt, const std::vector<Contact>& stepContacts) {
  const bool forcesDue = !forcesApplied;
  forcesApplied = false;
  if (stableOn) {
    if (forcesDue)
      for (const auto& force : forces) force->apply(bodies, directory, time);
    const bool track = sleepingOn || sleeping.Holding();
    const std::vector<Contact>& contacts =
        track ? beginSleeping(stepContacts, sleepingOn) : stepContacts;
    stable.Step(bodies, directory, contacts, constraints, dt, kGroundName, &stages);
    if (track) endSleeping(dt, sleepingOn);
    return;
  }
  // Nothing sleeps under the plain rows: islands still asleep when they took over wake in
  // their first step, with the contacts their pairs were not tested for.
  const bool release = sleeping.Holding();
  const std::vector<Contact>& contacts =
      release ? beginSleeping(stepContacts, false) : stepContacts;
  // A position error e asks for the velocity beta e: 0.35 e closed per step of dt.
  const float beta = 0.7f / (2 * dt);
  solver.Clear();
  // Four phases in one loop of the pool: the contacts' rows built beside the forces (which
  // write only the bodies' force and torque, which no row reads), the rows' terms worked out,
  // the sweeps, the bodies moved. Between them, on one thread: the joints' rows and the
  // bodies' own velocities; then the islands the sweeps may take apart.
  constexpr size_t kBodyGrain = 256;
  std::array<size_t, 4> counts = {1 + beginContactRows(contacts), 0, 0,
                                  (bodies.size() + kBodyGrain - 1) / kBodyGrain};
  auto item = [&](size_t phase, size_t i) {
    if (phase == 0) {
      // The forces first: their one item is as long as several chunks of rows.
      if (i == 0) {
        if (forcesDue)
          for (const auto& force : forces) force->apply(bodies, directory, time);
      } else {
        buildContactRows(contacts, beta, i - 1);
      }
    } else if (phase == 1) {
      solver.PrepareRows(bodies, dt, i);
    } else if (phase == 2) {
      solver.Sweep(i);
    } else {
      const size_t end = std::min(bodies.size(), (i + 1) * kBodyGrain);
      solver.Finish(bodies, dt, i * kBodyGrain, end);
      for (size_t k = i * kBodyGrain; k < end; ++k) {
        integrateBody(bodies[k], dt, 0, true);
        bodies[k].orientation = Normalized(bodies[k].orientation);
      }
    }
  };
  auto after = [&](size_t phase) {
    if (phase == 0) {
      endContactRows(contacts);
      addConstraintRows(beta);
      solver.Begin(bodies, dt);
      counts[1] = solver.PrepareChunks();
    } else if (phase == 1) {
      counts[2] = solver.PlanSweeps(bodies.size(), JobPool::Shared().Slots());
      stages.Begin(Stage::kSolve);
    } else if (phase == 2) {
      ENGINE_ASSERT(solver.validate().empty(), "a row, its impulse or its island after the sweeps");
      stages.Begin(Stage::kIntegrate);
    }
  };
  // Below the size at which the sweeps may split, the whole step takes less than waking the
  // pool's threads: it runs on this thread alone.
  const size_t threads = 2 * contacts.size() < ConstraintSolver::kSplitRows ? 1 : 0;
  RunPhases(JobPool::Shared(), counts, item, after, threads);
  if (release) endSleeping(dt, false);
}

const std::vector<Contact>& Physics::beginSleeping(const std::vector<Contact>& contacts,
                                                   bool allowSleep) {
  present.assign(bodies.size(), 0);
  for (size_t k = 0; k < std::min(links.size(), bodies.size()); ++k)
    present[k] = links[k].object != nullptr;
  return sleeping.BeginStep(bodies, present, directory, contacts, constraints,
                            directory.Find(kGroundName), allowSleep);
}

void Physics::wakeNamed(const std::string& name) {
  // Only while islands may sleep or still do: otherwise no step would take the name.
  if (stableOn && (sleepingOn || sleeping.Holding())) sleeping.WakeBody(name);
}

void Physics::endSleeping(float dt, bool allowSleep) { sleeping.EndStep(bodies, dt, allowSleep); }

void Physics::showSleep() {
  if (!sleepShownAny && !sleeping.Holding()) return;
  // Only changes are written: the collision comp is looked up by name.
  sleepShown.resize(bodies.size());
  bool any = false;
  for (unsigned i = 0; i < std::min(links.size(), bodies.size()); ++i) {
    if (!links[i].object) continue;
    const SleepShown now{sleeping.Asleep(i), sleeping.Resting(i)};
    SleepShown& shown = sleepShown[i];
    if (now.asleep != shown.asleep) {
      links[i].comp->asleep = now.asleep;
      if (now.asleep) sleeping.KeepPose(i, links[i].object->position, links[i].object->orientation);
    }
    if (now.resting != shown.resting)
      if (auto* shape = links[i].object->FindComponent<CollisionComp>("CollisionComp"))
        shape->resting = now.resting;
    shown = now;
    any = any || now.asleep || now.resting;
  }
  sleepShownAny = any;
}

size_t Physics::beginContactRows(const std::vector<Contact>& contacts) {
  // Each contact's two rows depend on nothing but the contact and its bodies, so chunks of
  // contacts build them at once, contact i's at 2i and 2i + 1. A contact whose object has no
  // body leaves its two rows unused; they are closed up afterwards.
  const size_t chunks = (contacts.size() + kContactGrain - 1) / kContactGrain;
  contactRows = solver.AppendRows(2 * contacts.size());
  rowUsed.resize(contacts.size());
  // A pair's contacts come one after another. They share the pair's friction bound, so that
  // the friction of a face does not grow with the number of its contact points.
  frictionShare.resize(contacts.size());
  for (size_t begin = 0, end; begin < contacts.size(); begin = end) {
    const Contact& first = contacts[begin];
    for (end = begin + 1; end < contacts.size() && samePair(contacts[end], first); ++end) {
    }
    std::fill(frictionShare.begin() + begin, frictionShare.begin() + end,
              1.0f / static_cast<float>(end - begin));
  }
  return chunks;
}

void Physics::buildContactRows(const std::vector<Contact>& contacts, float beta, size_t chunk) {
  const size_t begin = chunk * kContactGrain;
  const size_t end = std::min(contacts.size(), begin + kContactGrain);
  // The bodies by the objects' serials; a contact without them (made outside the collision
  // update) by name, each side's looked up only when it changes, as contacts come in runs of
  // one touching pair and the pairs of one object in runs too.
  const std::string* nameA = nullptr;
  const std::string* nameB = nullptr;
  unsigned namedA = BodyDirectory::kNone, namedB = BodyDirectory::kNone;
  const auto bodyOf = [this](uint32_t serial, const std::string& name, const std::string*& last,
                             unsigned& named) {
    const unsigned index = directory.BodyOfSerial(serial);
    if (index != BodyDirectory::kUnseen) return index;
    if (!last || name != *last) {
      named = directory.Find(name);
      last = &name;
    }
    return named;
  };
  FrictionConstraint friction;
  for (size_t i = begin; i < end; ++i) {
    const Contact& contact = contacts[i];
    const unsigned a = bodyOf(contact.serialA, contact.nameA, nameA, namedA);
    const unsigned b = bodyOf(contact.serialB, contact.nameB, nameB, namedB);
    rowUsed[i] = a != BodyDirectory::kNone && b != BodyDirectory::kNone;
    if (!rowUsed[i]) continue;
    ENGINE_ASSERT(a < bodies.size() && b < bodies.size(), "a contact's body out of range");
    ConstraintSolver::Row* out = contactRows + 2 * i;
    const RigidBody& bodyA = bodies[a];
    const RigidBody& bodyB = bodies[b];
    const Vector& n = contact.normal;
    const Vector rA = contact.pointA - bodyA.position;
    const Vector rB = contact.pointB - bodyB.position;
    const bool groundA = groundBody[a] != 0;
    const bool groundB = groundBody[b] != 0;
    // A side the rows cannot move: the ground, or a body without mass.
    const bool fixedA = groundA || bodyA.inverseMass == 0;
    const bool fixedB = groundB || bodyB.inverseMass == 0;

    // Non-penetration along n, pushing only (lambda >= 0):
    //   J = [-n, -(rA x n), n, rB x n],  bias = beta (depth - allowance).
    JacobianRow normalRow{-n, -Cross(rA, n), n, Cross(rB, n)};
    dropSide(normalRow, groundA, groundB);
    // allowance = slop (|rA| + |rB|), each arm counted only on a side the row can move.
    // The overlap allowed is a share of the lever arms of the bodies the row moves: an arm
    // from the centre of an immovable body (the ground's runs up to 70 units sideways) would
    // let a body sink deeper the farther it stands from that centre.
    const float allowance =
        kContactSlop * ((fixedB ? 0.0f : Length(contact.pointB - bodyB.position)) +
                        (fixedA ? 0.0f : Length(contact.pointA - bodyA.position)));
    const float push = std::min(beta * (contact.depth - allowance), kMaxPushSpeed);
    ConstraintSolver::SetRow(*out++, a, b, normalRow, push, 0, 1e8f);

    friction.mu = PairFriction(bodyA.friction, bodyB.friction);
    friction.anchorA = rA;
    friction.anchorB = rB;
    friction.normal = n;
    friction.fixedA = fixedA;
    friction.fixedB = fixedB;
    friction.share = frictionShare[i];
    JacobianRow frictionRow;
    float lower, upper;
    friction.solveRow(bodyA, bodyB, frictionRow, lower, upper);
    dropSide(frictionRow, groundA, groundB);
    ConstraintSolver::SetRow(*out, a, b, frictionRow, 0, lower, upper);
  }
}

void Physics::endContactRows(const std::vector<Contact>& contacts) {
  if (std::find(rowUsed.begin(), rowUsed.end(), 0) == rowUsed.end()) return;
  size_t kept = 0;
  for (size_t i = 0; i < contacts.size(); ++i) {
    if (!rowUsed[i]) continue;
    if (kept != i) {
      contactRows[2 * kept] = contactRows[2 * i];
      contactRows[2 * kept + 1] = contactRows[2 * i + 1];
    }
    ++kept;
  }
  solver.DropLastRows(2 * (contacts.size() - kept));
}

void Physics::addConstraintRows(float beta) {
  for (const auto& constraint : constraints) {
    // A joint whose object has no body (yet) has nothing to hold this step.
    const unsigned a = constraint->BodyA(directory), b = constraint->BodyB(directory);
    if (a == BodyDirectory::kNone || b == BodyDirectory::kNone) continue;
    const ConstraintRows rows = constraint->solve(bodies[a], bodies[b]);
    for (size_t i = 0; i < rows.Size(); ++i)
      solver.AddRow(a, b, rows.rows[i], rows.bias[i] * beta, rows.lower[i], rows.upper[i]);
  }
}

void Physics::pushBodies(ObjectManager& objects) {
  std::lock_guard<std::mutex> guard(objects.lock);
  // The objects found by the pull are written through directly, unless the scene lost an
  // object since (the scene never removes one while it runs, but a caller may): then every
  // body's object is found again by name, and one that is gone is skipped.
  if (objects.objects.size() != objectsAtPull) {
    for (unsigned i = 0; i < links.size(); ++i) {
      if (!links[i].object) continue;
      const auto it = objects.objects.find(directory.NameOf(i));
      PhysicsComp* comp = it == objects.objects.end() ? nullptr : physicsCompOf(it->second);
      links[i] = comp ? Link{&it->second, comp} : Link{};
    }
  }
  // Each body writes its own object and component: a large scene's are written in chunks on
  // the pool's threads (under this thread's hold of the lock), a small one's here.
  const size_t count = std::min(bodies.size(), links.size());
  const auto write = [this, count](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) {
      // The objects lie apart in memory: the next ones are asked for while this one is written.
      if (i + kPushAhead < count && links[i + kPushAhead].object) {
        __builtin_prefetch(&links[i + kPushAhead].object->position, 1);
        __builtin_prefetch(&links[i + kPushAhead].comp->linearVelocity, 1);
      }
      // Bodies whose object had no component at the pull have nothing to write to.
      if (!links[i].object) continue;
      GameObject& object = *links[i].object;
      PhysicsComp* comp = links[i].comp;
      const RigidBody& body = bodies[i];
      object.position += body.position - body.previousPosition;
      object.orientation = (object.orientation + body.orientation) - body.previousOrientation;
      comp->angularVelocity += body.angularVelocity - body.previousAngularVelocity;
      comp->linearVelocity += body.linearVelocity - body.previousLinearVelocity;
    }
  };
  if (count >= 2 * kPushGrain)
    JobPool::Shared().ParallelFor(count, kPushGrain, write);
  else
    write(0, count, 0);
  showSleep();
}
