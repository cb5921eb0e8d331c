// The Physics module: on the physics thread it pulls the simulated objects into private body
// records, steps them (contacts, joints, forces, solver, integration) and writes back only the
// change the step made, so that velocities set meanwhile by other threads survive.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "constraints.h"
#include "contact.h"
#include "forces.h"
#include "module.h"
#include "rigid_body.h"
#include "sleeping.h"
#include "stable_solver.h"
#include "stage_trace.h"

class ObjectManager;

class Physics : public virtual Module<Physics> {
 public:
  // Contacts with this object never move it: its half of every contact row is dropped.
  static constexpr const char* kGroundName = "GROUND_PLANE";
  static constexpr float kContactSlop = 0.01f;  // share of the lever arms allowed to overlap
  static constexpr float kFrictionMu = kDefaultFriction;  // of two bodies without their own
  // The fastest a contact pushes overlapping bodies apart: a deep overlap (a body that fell a
  // long way in one step) is closed at this speed, never thrown out at beta times its depth.
  static constexpr float kMaxPushSpeed = 2.0f;

  Physics();

  void Init() override;
  void Update() override;
  void Shutdown() override;
  // "AddForce", "AddConstraint" and "Set" (bool "warmStart": the stable solver on or off;
  // float "sweeps": its number of sweeps; bool "sleeping": its sleeping islands on or off);
  // every other event is consumed without effect.
  void HandleEvent(Event* event) override;
  // Back to the state after Init: no bodies, forces, constraints or queued events. Only while
  // the physics thread sits the frame out.
  void Reset();

  bool hasBody(const std::string& name) const { return directory.Contains(name); }
  unsigned bodyIndex(const std::string& name) const { return directory.IndexOf(name); }

  void pullBodies(ObjectManager& objects);
  // The step's forces, applied ahead of stepWorld (they need no contacts: the update applies
  // them while the collision update still looks for this frame's); stepWorld applies them
  // itself when they were not applied since its last run.
  void applyForces(double time);
  void stepWorld(double time, float dt, const std::vector<Contact>& contacts);
  // Writes back to the objects of the last pull (objects never leave the scene).
  void pushBodies(ObjectManager& objects);

  void AddForce(std::unique_ptr<Force> force) { forces.push_back(std::move(force)); }
  void AddConstraint(std::unique_ptr<Constraint> constraint) {
    constraints.push_back(std::move(constraint));
  }

  std::vector<RigidBody>& Bodies() { return bodies; }
  const std::vector<RigidBody>& Bodies() const { return bodies; }
  const BodyDirectory& Directory() const { return directory; }
  const std::vector<std::unique_ptr<Force>>& Forces() const { return forces; }
  const std::vector<std::unique_ptr<Constraint>>& Constraints() const { return constraints; }
  // The rows of the last step, with their final forces.
  const ConstraintSolver& Solver() const { return solver; }
  // The first fault of the state the last step left in the solver that ran it (empty when
  // sound).
  std::string validate() const { return stableOn ? stable.validate() : solver.validate(); }

  // Off at start: the step's rows go to the plain solver. On: contacts, joints and bodies go
  // to the stable solver instead. Switching forgets what the stable solver carried.
  void SetStableSolver(bool on);
  bool StableSolverOn() const { return stableOn; }
  StableSolver& Stable() { return stable; }
  const StableSolver& Stable() const { return stable; }
  // On at start: under the stable solver, islands that stay still fall asleep and cost nearly
  // nothing until disturbed. The plain solver never lets anything sleep. Off wakes everything.
  void SetSleeping(bool on) { sleepingOn = on; }
  bool SleepingOn() const { return sleepingOn; }
  bool SleepingActive() const { return stableOn && sleepingOn; }
  const SleepingIslands& Sleeping() const { return sleeping; }

  // Bodies and constraint rows of the last step, for the statistics shown while running.
  std::atomic<unsigned> lastBodyCount{0};
  std::atomic<unsigned> lastRowCount{0};
  // The solver settings, for the control panel.
  std::atomic<bool> lastStableOn{false};
  std::atomic<int> lastSweeps{StableSolver::kDefaultSweeps};
  std::atomic<bool> lastSleepingOn{true};
  std::atomic<unsigned> lastAsleepCount{0};
  // The stages of the last update in the order they ran, and this thread's last frames of
  // them (the frame loop adds the wait at the barrier and records each frame).
  StageLog stages;
  StageHistory stageHistory;

 private:
  uint64_t updates = 0;
  // Where a body's object and component were found by the last pull; null when not found.
  struct Link {
    GameObject* object = nullptr;
    PhysicsComp* comp = nullptr;
  };
  // What the last write-back told a body's components of its sleep: asleep, and resting (the
  // collision update then skips the pairs of two resting bodies).
  struct SleepShown {
    bool asleep = false;
    bool resting = false;
  };

  std::vector<RigidBody> bodies;
  std::vector<Link> links;       // by body index
  size_t objectsAtPull = 0;      // the scene's object count when the links were found
  std::vector<char> groundBody;  // by body index: the object named kGroundName
  BodyDirectory directory;
  std::vector<std::unique_ptr<Force>> forces;
  std::vector<std::unique_ptr<Constraint>> constraints;
  ConstraintSolver solver;
  // Scratch of the row building, kept from step to step: where the contacts' rows start, and
  // whether each contact has both bodies.
  ConstraintSolver::Row* contactRows = nullptr;
  std::vector<char> rowUsed;
  std::vector<float> frictionShare;  // by contact: 1 / the number of its pair's contacts
  bool stableOn = false;
  bool forcesApplied = false;  // by applyForces, for the next stepWorld
  StableSolver stable;
  bool sleepingOn = true;
  SleepingIslands sleeping;
  std::vector<uint8_t> present;        // by body index: found by the last pull
  std::vector<SleepShown> sleepShown;  // by body index
  bool sleepShownAny = false;

  // The step's contacts through the sleeping islands (when something sleeps or may fall
  // asleep), then the step, then the islands' end of step.
  const std::vector<Contact>& beginSleeping(const std::vector<Contact>& contacts, bool allowSleep);
  void endSleeping(float dt, bool allowSleep);
  void showSleep();
  // A force event named the body: its island wakes, however small the force.
  void wakeNamed(const std::string& name);

  // The contacts' rows: made room for (returns the number of chunks), built chunk by chunk
  // (any chunks at once), then closed up where a contact had no bodies.
  static constexpr size_t kContactGrain = 256;
  static constexpr unsigned kPushAhead = 8;
  static constexpr unsigned kPullAhead = 8;
  // Bodies written back per chunk; a scene of fewer than two chunks' is written on one thread.
  static constexpr size_t kPushGrain = 512;
  size_t beginContactRows(const std::vector<Contact>& contacts);
  void buildContactRows(const std::vector<Contact>& contacts, float beta, size_t chunk);
  void endContactRows(const std::vector<Contact>& contacts);
  void addConstraintRows(float beta);
};
